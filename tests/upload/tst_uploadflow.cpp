// Bandwidth-server uploads of the real module against the course server.
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include "cuttingproxy.h"
#include "fixtures.h"
#include "httpcall.h"
#include "modulefakes.h"
#include "outcome.h"
#include "testserver.h"

class TestUploadFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void whole_file_data();
    void whole_file();
    void resumes_after_interruption();
    void network_break_mid_upload();
    void cancel();
    void refusals_data();
    void refusals();
    void single_picture();

private:
    QString new_key(const char* suffix) const;
    QString url(const QString& area, const QString& key) const;
    QByteArray stored(const QString& area, const QString& key) const;
    // What the server holds of an unfinished upload, once it stopped changing.
    qint64 settled_offset(const QString& key);
    bool upload(FakeItem& item);

    TestServer m_server;
    FakeMgr m_mgr;
    FakeNet m_net;
    ModuleLoader m_loader;
    share::IUpLoad* m_upload = nullptr;
    QTemporaryDir m_dir;
    int m_account = 0;
    std::string m_small_token;
    int m_small_account = 0;
};

QString TestUploadFlow::new_key(const char* suffix) const {
    return QString("%1-%2%3").arg(m_account).arg(QUuid::createUuid().toString(QUuid::WithoutBraces), suffix);
}

QString TestUploadFlow::url(const QString& area, const QString& key) const {
    return m_server.base_url() + "/" + area + "/" + key;
}

QByteArray TestUploadFlow::stored(const QString& area, const QString& key) const {
    QFile file(m_server.storage_dir() + "/" + area + "/" + key);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 TestUploadFlow::settled_offset(const QString& key) {
    qint64 last = -1;
    for (int i = 0; i < 50; ++i) {
        upload::HttpCall head("HEAD", url("upload", key).toStdString());
        head.add_header("Authorization: Bearer " + m_net.token);
        qint64 now = QString::fromStdString(head.perform().header("upload-offset")).toLongLong();
        if (now == last)
            return now;
        last = now;
        QTest::qWait(200);
    }
    return last;
}

bool TestUploadFlow::upload(FakeItem& item) {
    m_upload->flow_upload(&item);
    return item.wait(120);
}

void TestUploadFlow::initTestCase() {
    QVERIFY(m_server.add_account("alice", "a-pass"));
    QVERIFY(m_server.add_account("bob", "b-pass"));
    QVERIFY(m_server.add_account("carol", "c-pass", {"--quota", "1000"}));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    m_net.token = m_server.sign_in("alice", "a-pass", &m_account).toStdString();
    QVERIFY(!m_net.token.empty());
    m_small_token = m_server.sign_in("carol", "c-pass", &m_small_account).toStdString();
    QVERIFY(!m_small_token.empty());
    m_mgr.modules["NetWork"] = &m_net;
    QString error;
    m_upload = m_loader.load(&m_mgr, error);
    QVERIFY2(m_upload, qPrintable(error));
}

void TestUploadFlow::cleanupTestCase() {
    m_loader.unload();
}

void TestUploadFlow::whole_file_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("small") << qint64(1000);
    QTest::newRow("several MiB, odd length") << qint64(5 * 1024 * 1024 + 17);
}

void TestUploadFlow::whole_file() {
    QFETCH(qint64, size);
    QByteArray data = pattern_bytes(size, 5);
    QString key = new_key(".uto6");
    FakeItem item;
    item.path = write_fixture(m_dir.path(), key, data).toStdString();
    item.url = url("upload", key).toStdString();
    item.key = key.toStdString();
    QVERIFY(upload(item));
    QVERIFY2(item.succeeded, item.error.c_str());
    // An empty file must exist too: reading a missing one also gives no bytes.
    QVERIFY(QFile::exists(m_server.storage_dir() + "/upload/" + key));
    QCOMPARE(stored("upload", key), data);
    QVERIFY(!item.progress.empty() && item.progress.size() <= 102);
    QCOMPARE(item.progress.back(), std::make_pair(int(size), int(size)));
    QCOMPARE(item.reports_after_end, 0);
}

void TestUploadFlow::resumes_after_interruption() {
    const int size = 24 * 1024 * 1024;
    QByteArray data = pattern_bytes(size, 9);
    QString key = new_key(".uto6");
    QString path = write_fixture(m_dir.path(), key, data);
    FakeItem first;
    first.path = path.toStdString();
    first.url = url("upload", key).toStdString();
    first.key = key.toStdString();
    first.cancel_at = size / 3;
    QVERIFY(upload(first));
    QCOMPARE(QString::fromStdString(first.error), QString(upload::text::cancelled()));
    qint64 held = settled_offset(key);
    QVERIFY2(held > 0 && held < size, qPrintable(QString::number(held)));

    // Spoil what the server already holds in the local copy: if the upload sent
    // those bytes again, the stored file would differ from the original.
    QByteArray spoiled = data;
    spoiled.replace(0, static_cast<int>(held), QByteArray(static_cast<int>(held), '\0'));
    QVERIFY(!write_fixture(m_dir.path(), key, spoiled).isEmpty());
    FakeItem second;
    second.path = first.path;
    second.url = first.url;
    second.key = first.key;
    QVERIFY(upload(second));
    QVERIFY2(second.succeeded, second.error.c_str());
    QCOMPARE(second.progress.front(), std::make_pair(size, int(held)));
    QVERIFY(stored("upload", key) == data);
}

void TestUploadFlow::network_break_mid_upload() {
    const int size = 8 * 1024 * 1024;
    QByteArray data = pattern_bytes(size, 17);
    QString key = new_key(".uto6");
    CuttingProxy proxy(m_server.port(), size / 2);
    FakeItem item;
    item.path = write_fixture(m_dir.path(), key, data).toStdString();
    item.url = QString("http://127.0.0.1:%1/upload/%2").arg(proxy.port()).arg(key).toStdString();
    item.key = key.toStdString();
    QVERIFY(upload(item));
    QVERIFY2(item.succeeded, item.error.c_str());
    QVERIFY(proxy.cut());
    QVERIFY(stored("upload", key) == data);
    // The upload went on from what the server had: about one file's worth of
    // bytes went through, not the first half twice.
    QVERIFY2(proxy.forwarded() < size + size / 8, qPrintable(QString::number(proxy.forwarded())));
}

void TestUploadFlow::cancel() {
    QByteArray data = pattern_bytes(16 * 1024 * 1024, 13);
    QString key = new_key(".uto6");
    FakeItem item;
    item.path = write_fixture(m_dir.path(), key, data).toStdString();
    item.url = url("upload", key).toStdString();
    item.key = key.toStdString();
    item.cancel_at = 1024 * 1024;
    QVERIFY(upload(item));
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error), QString(upload::text::cancelled()));
    QCOMPARE(item.reports_after_end, 0);
    QVERIFY(settled_offset(key) < data.size());
    // Not complete, so not public.
    upload::HttpReply got = upload::HttpCall("GET", url("upload", key).toStdString()).perform();
    QCOMPARE(int(got.status), 404);
}

void TestUploadFlow::refusals_data() {
    QTest::addColumn<QString>("token");  // "ok", "small" (1000 bytes of storage) or a literal
    QTest::addColumn<QString>("owner");  // "mine", "other", "bad key" or an address
    QTest::addColumn<QString>("message");
    QTest::newRow("token refused") << "not-a-token"
                                   << "mine" << upload::text::not_signed_in();
    QTest::newRow("signed out") << ""
                                << "mine" << upload::text::not_signed_in();
    QTest::newRow("key of another account") << "ok"
                                            << "other" << upload::text::forbidden();
    QTest::newRow("not a web address") << "ok"
                                       << "file:///etc/passwd" << upload::text::bad_address();
    QTest::newRow("beyond the account's storage") << "small"
                                                  << "mine" << upload::text::no_room();
    QTest::newRow("key the server refuses") << "ok"
                                            << "bad key" << upload::text::rejected();
}

void TestUploadFlow::refusals() {
    QFETCH(QString, token);
    QFETCH(QString, owner);
    QFETCH(QString, message);
    const std::string mine = m_net.token;
    if (token == "small")
        m_net.token = m_small_token;
    else if (token != "ok")
        m_net.token = token.toStdString();
    QString key = new_key(".uto6");
    if (token == "small")
        key = QString("%1-%2.uto6")
                  .arg(m_small_account)
                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (owner == "bad key")
        key = QString("%1-.hidden..uto6").arg(m_account);
    if (owner == "other")
        key =
            QString("%1-%2.uto6").arg(m_account + 1).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "refused.bin", pattern_bytes(5000, 1)).toStdString();
    item.url = owner.contains("://") ? owner.toStdString() : url("upload", key).toStdString();
    item.key = key.toStdString();
    bool ended = upload(item);
    m_net.token = mine;
    QVERIFY(ended);
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error), message);
}

void TestUploadFlow::single_picture() {
    QByteArray data = pattern_bytes(70000, 21);
    QString path = write_fixture(m_dir.path(), "cover.png", data);
    QString key = new_key(".png");
    std::string error = "stale";
    QVERIFY(m_upload->flow_upload_file(path.toStdString(), key.toStdString(),
                                       (m_server.base_url() + "/images/").toStdString(), error));
    QVERIFY(error.empty());
    QCOMPARE(stored("images", key), data);

    QVERIFY(!m_upload->flow_upload_file(path.toStdString(), "../" + key.toStdString(),
                                        (m_server.base_url() + "/images/").toStdString(), error));
    QCOMPARE(QString::fromStdString(error), QString(upload::text::bad_object_name()));
    QVERIFY(!m_upload->flow_upload_file(m_dir.path().toStdString() + "/missing.png", key.toStdString(),
                                        (m_server.base_url() + "/images/").toStdString(), error));
    QVERIFY(QString::fromStdString(error).startsWith(upload::text::cannot_read()));
}

QTEST_GUILESS_MAIN(TestUploadFlow)
#include "tst_uploadflow.moc"

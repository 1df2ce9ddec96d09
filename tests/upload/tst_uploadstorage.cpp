// Object-storage uploads of the real module against Ceph's RADOS Gateway, in
// both S3 dialects: signature version 4 and version 2 (it checks both).
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "faultyrelay.h"
#include "fixtures.h"
#include "modulefakes.h"
#include "outcome.h"
#include "cephstore.h"

// Runs the upload module end to end against a running store and judges it from two sides: what the
// item or the error text reports, and what the store holds and has logged. Two copies of the
// module stay loaded for the whole run, one for each signature version, each with its own manager
// because the dialect is a setting of the manager. The tests share the one store and its growing
// log, so they tell their requests apart by object key. Most build a fixture, queue a FakeItem,
// wait for its end and then compare.
class TestUploadStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploads_data();
    void uploads();
    void single_file();
    void refusals_data();
    void refusals();
    void cancel_aborts_multipart();
    void completion_answer_lost();

private:
    StorageSettings settings() const;
    int parts_sent(const QString& key);

    // Declared ahead of its loader, so it is destroyed after it; the module is loaded with a
    // pointer to this manager.
    FakeMgr m_mgr;
    ModuleLoader m_loader;
    share::IUpLoad* m_upload = nullptr;  // S3, signature version 4
    FakeMgr m_mgr_v2;
    ModuleLoader m_loader_v2;
    share::IUpLoad* m_upload_v2 = nullptr;
    CephStore m_s3;
    QTemporaryDir m_dir;
};

// The values are filled in by position: endpoint, bucket, id, secret.
StorageSettings TestUploadStorage::settings() const {
    return {m_s3.endpoint().toStdString(), CephStore::bucket, m_s3.access_id().toStdString(),
            m_s3.secret().toStdString()};
}

// Counts the distinct parts of the key that the store accepted. It reads the log of the whole run,
// so a key used by two tests would mix their parts. An object sent as one PUT has no partNumber in
// its address and gives 0.
int TestUploadStorage::parts_sent(const QString& key) {
    // The gateway logs each request with its address and answer.
    QRegularExpression part(QRegularExpression::escape(key) + "\\?partNumber=(\\d+)&uploadId=\\S+ HTTP/1.1\" 200 ");
    // A set, because a part that was sent twice appears twice in the log but is still one part.
    QSet<int> numbers;
    auto it = part.globalMatch(m_s3.log());
    while (it.hasNext()) {
        numbers.insert(it.next().captured(1).toInt());
    }
    return numbers.size();
}

void TestUploadStorage::initTestCase() {
    QString error;
    QVERIFY2(m_s3.start(error), qPrintable(error));
    // Set before the load, and in this manager only, so the other module can run with a different
    // dialect.
    m_mgr.settings.set_value("oss_dialect", "s3");
    m_upload = m_loader.load(&m_mgr, error);
    QVERIFY2(m_upload, qPrintable(error));
    m_mgr_v2.settings.set_value("oss_dialect", "s3v2");
    m_upload_v2 = m_loader_v2.load(&m_mgr_v2, error);
    QVERIFY2(m_upload_v2, qPrintable(error));
}

void TestUploadStorage::cleanupTestCase() {
    m_loader.unload();
    m_loader_v2.unload();
}

void TestUploadStorage::uploads_data() {
    QTest::addColumn<bool>("v2");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("parts");  // 0: one PUT

    const int MiB = 1 << 20;
    QTest::newRow("small file, one PUT") << false << qint64(1000) << 204800 << 0;
    QTest::newRow("empty file") << false << qint64(0) << 204800 << 0;
    // A file of exactly the part size still goes as one PUT; parts begin one byte above it.
    QTest::newRow("exactly one part") << false << qint64(5 * MiB) << 5 * MiB << 0;
    // 5 MiB + 5 MiB + the remaining 1 MiB and 1234 bytes make three parts.
    QTest::newRow("several parts, short last") << false << qint64(11 * MiB + 1234) << 5 * MiB << 3;
    // Parts of 200 KiB would make 52 of this file. Three are expected, which fits parts of 5 MiB:
    // two full ones and a last one of a single byte.
    QTest::newRow("part size below the floor") << false << qint64(10 * MiB + 1) << 200 * 1024 << 3;
    QTest::newRow("version 2: several parts") << true << qint64(10 * MiB + 7) << 5 * MiB << 3;
}

void TestUploadStorage::uploads() {
    QFETCH(bool, v2);
    QFETCH(qint64, size);
    QFETCH(int, part);
    QFETCH(int, parts);
    QString key =
        QString("42-%1.uto6").arg(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9.-]"), "_");
    // Makes the row name fit for a file name and an address: "empty file" becomes
    // "42-empty_file.uto6". Each row thus has its own key, which parts_sent() relies on.
    QByteArray data = pattern_bytes(size, static_cast<quint32>(size));
    FakeItem item;
    item.path = write_fixture(m_dir.path(), key, data).toStdString();
    item.key = key.toStdString();
    item.type = 2;
    item.part = part;
    item.storage = settings();

    (v2 ? m_upload_v2 : m_upload)->oss_upload(&item);
    QVERIFY(item.wait(60));
    QVERIFY2(item.succeeded, item.error.c_str());
    QCOMPARE(m_s3.object(key), data);
    QCOMPARE(parts_sent(key), parts);
    QVERIFY(!item.progress.empty());
    // The same limit holds for every row, so the number of reports must not grow with the file
    // size.
    QVERIFY(item.progress.size() <= 102);
    QCOMPARE(item.progress.back().second, item.progress.back().first);
    QCOMPARE(item.reports_after_end, 0);
}

void TestUploadStorage::single_file() {
    QByteArray data = pattern_bytes(300 * 1024, 7);  // above a part: still one PUT
    QString path = write_fixture(m_dir.path(), "cover.png", data);
    StorageSettings s = settings();
    // Not empty at the start, so the check below shows that a success clears the text.
    std::string error = "stale";
    QVERIFY(m_upload->oss_upload_file(path.toStdString(), "42-cover.png", s.bucket, s.id, s.secret,
                                      s.endpoint, "http://images.example/", error));
    QVERIFY(error.empty());
    QCOMPARE(m_s3.object("42-cover.png"), data);
    QCOMPARE(parts_sent("42-cover.png"), 0);
}

void TestUploadStorage::refusals_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("bucket");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");

    QString ok = "ok";  // replaced by the running server's values
    QTest::newRow("wrong secret") << ok << ok << "not-the-secret"
                                  << "42-a.bin" << upload::text::bad_signature();
    QTest::newRow("unknown bucket") << ok << "no-such-bucket" << ok << "42-a.bin"
                                    << upload::text::no_bucket();
    QTest::newRow("endpoint of another scheme")
        << "ftp://127.0.0.1:21" << ok << ok << "42-a.bin" << upload::text::bad_endpoint();
    QTest::newRow("bucket name with a slash")
        << ok << "a/b" << ok << "42-a.bin" << upload::text::bad_bucket();
    QTest::newRow("key climbing out") << ok << ok << ok << "../42-a.bin" << upload::text::bad_object_name();
    QTest::newRow("no secret") << ok << ok << ""
                               << "42-a.bin" << upload::text::missing_credentials();
}

// Each row replaces one of the working settings or the key, so the expected message can only come
// from that one value.
void TestUploadStorage::refusals() {
    QFETCH(QString, endpoint);
    QFETCH(QString, bucket);
    QFETCH(QString, secret);
    QFETCH(QString, key);
    QFETCH(QString, message);
    StorageSettings s = settings();
    if (endpoint != "ok") {
        s.endpoint = endpoint.toStdString();
    }
    if (bucket != "ok") {
        s.bucket = bucket.toStdString();
    }
    if (secret != "ok") {
        s.secret = secret.toStdString();
    }
    // At 6 MiB the file exceeds even a 5 MiB part, so the queued upload would need several parts
    // although the item asks for much smaller ones.
    QByteArray data = pattern_bytes(6 * 1024 * 1024, 3);
    QString path = write_fixture(m_dir.path(), "refused.bin", data);

    // Both the queued multipart upload and the one-shot upload refuse alike.
    FakeItem item;
    item.path = path.toStdString();
    item.key = key.toStdString();
    item.part = 102400;
    item.storage = s;
    m_upload_v2->oss_upload(&item);
    QVERIFY(item.wait(60));
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error), message);

    std::string error;
    QVERIFY(
        !m_upload_v2->oss_upload_file(item.path, item.key, s.bucket, s.id, s.secret, s.endpoint, "", error));
    QCOMPARE(QString::fromStdString(error), message);
    // An empty string is found at position 0 of any text, so without this condition the row with
    // no secret would fail.
    if (!s.secret.empty()) {
        QVERIFY(error.find(s.secret) == std::string::npos);
    }
}

void TestUploadStorage::cancel_aborts_multipart() {
    QByteArray data = pattern_bytes(24 * 1024 * 1024, 11);
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "cancelled.uto6", data).toStdString();
    item.key = "42-cancelled.uto6";
    item.part = 5 * 1024 * 1024;
    item.storage = settings();
    // A quarter is 6 MiB: more than one part's worth of bytes, but far from the end.
    item.cancel_at = data.size() / 4;

    m_upload->oss_upload(&item);
    QVERIFY(item.wait(60));
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error), QString(upload::text::cancelled()));
    // Null means there is no object, which differs from an object of no bytes.
    QVERIFY(m_s3.object("42-cancelled.uto6").isNull());
    // The whole file would take five parts, four of 5 MiB and one of 4 MiB; fewer show that the
    // sending stopped early.
    QVERIFY(parts_sent("42-cancelled.uto6") < 5);
    // The parts are gone with the upload: the store lists none left open.
    QStringList open;
    // The listing itself must succeed, or the empty list compared next would prove nothing.
    QVERIFY(m_s3.open_uploads("42-cancelled", open));
    QCOMPARE(open, QStringList());
    // An empty list would also fit an upload that was never opened; the logged DELETE with its 204
    // shows that one was open and was aborted.
    QVERIFY(m_s3.log().contains(QRegularExpression("\"DELETE /[^ ]*42-cancelled\\.uto6\\?uploadId=\\S+ HTTP/1.1\" 204 ")));
}

void TestUploadStorage::completion_answer_lost() {
    // The store joins the parts, but its answer never arrives; asking again
    // finds no such upload any more. The object is there: that is success.
    QByteArray data = pattern_bytes(10 * 1024 * 1024 + 3, 19);
    const QString key = "42-lost-answer.uto6";
    // The pattern ends in "?uploadId=", so it fits the request that joins the parts but not the
    // POST with "?uploads" that opens the upload. The relay's target port is the text after the
    // last colon of the endpoint.
    FaultyRelay relay(m_s3.endpoint().section(':', -1).toInt(), FaultyRelay::Fault::drop,
                      QString("POST /%1/%2?uploadId=").arg(CephStore::bucket, key).toStdString());
    FakeItem item;
    item.path = write_fixture(m_dir.path(), key, data).toStdString();
    item.key = key.toStdString();
    item.part = 5 * 1024 * 1024;
    item.storage = settings();
    // Only the module goes through the relay; the object is read back from the store directly.
    item.storage.endpoint = "http://127.0.0.1:" + std::to_string(relay.port());
    m_upload->oss_upload(&item);
    QVERIFY(item.wait(60));
    // Without this check the test would also pass if the answer had never been dropped.
    QVERIFY(relay.struck());
    QVERIFY2(item.succeeded, item.error.c_str());
    QCOMPARE(m_s3.object(key), data);
}

QTEST_GUILESS_MAIN(TestUploadStorage)
#include "tst_uploadstorage.moc"

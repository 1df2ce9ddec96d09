// Bandwidth-server uploads of the real module against the course server: whole
// files, resumes that never join two files, bytes spoilt on the way, and the
// server's rules for declared digests.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <thread>

#include "course/items/outputstream.h"
#include "faultyrelay.h"
#include "fixtures.h"
#include "flowupload.h"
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
    void resumes_bytes_sent_without_a_digest_data();
    void resumes_bytes_sent_without_a_digest();
    void file_made_again_data();
    void file_made_again();
    void byte_spoilt_in_flight();
    void large_file_digested_while_sent_data();
    void large_file_digested_while_sent();
    void digest_rules_data();
    void digest_rules();
    void streamed_file_data();
    void streamed_file();
    void a_stream_without_its_kept_start_sends_the_finished_file();
    void cancel();
    void refusals_data();
    void refusals();
    void single_picture();

private:
    QString new_key(const char* suffix) const;
    // The key's address on the server, or through a relay listening on `relay_port`.
    QString url(const QString& area, const QString& key, int relay_port = 0) const;
    QByteArray stored(const QString& area, const QString& key) const;
    // The offset the server names for the key now.
    qint64 offset_now(const QString& key);
    // Cancels `item` once a third of its `size` bytes are reported sent and the server holds some.
    void cancel_at_a_third(FakeItem& item, const QString& key, qint64 size);
    // What the server holds of the unfinished upload of `length` bytes, once
    // no request writes it any more; -1 when the key stays taken.
    qint64 held_once_idle(const QString& key, qint64 length);
    bool upload(FakeItem& item);
    // Sets `item` to send the file at `path` to the key's upload address (through a relay when given).
    void aim(FakeItem& item, const QString& key, const QString& path, int relay_port = 0) const;
    // One signed request to the file server.
    upload::HttpReply send(const char* method, const QString& key, const std::vector<std::string>& headers,
                           const QByteArray& body = QByteArray(), const std::string& token = "mine");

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

QString TestUploadFlow::url(const QString& area, const QString& key, int relay_port) const {
    const QString base = relay_port ? QString("http://127.0.0.1:%1").arg(relay_port) : m_server.base_url();
    return base + "/" + area + "/" + key;
}

void TestUploadFlow::aim(FakeItem& item, const QString& key, const QString& path, int relay_port) const {
    item.path = path.toStdString();
    item.url = url("upload", key, relay_port).toStdString();
    item.key = key.toStdString();
}

QByteArray TestUploadFlow::stored(const QString& area, const QString& key) const {
    QFile file(m_server.storage_dir() + "/" + area + "/" + key);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 TestUploadFlow::offset_now(const QString& key) {
    upload::HttpCall head("HEAD", url("upload", key).toStdString());
    head.add_header("Authorization: Bearer " + m_net.token);
    return QString::fromStdString(head.perform().header("upload-offset")).toLongLong();
}

void TestUploadFlow::cancel_at_a_third(FakeItem& item, const QString& key, qint64 size) {
    item.cancel_at = size / 3;
    item.cancel_once = [this, key] { return offset_now(key) > 0; };
}

qint64 TestUploadFlow::held_once_idle(const QString& key, qint64 length) {
    // A request cut short still holds the key while it reads what was on its
    // way (409 "upload in progress"); one of another length is refused as such
    // (400) only once the key is free, and changes nothing.
    const std::vector<std::string> probe{"Upload-Offset: 0", "Upload-Length: " + std::to_string(length + 1),
                                         "Content-Type: application/offset+octet-stream"};
    if (!QTest::qWaitFor([&] { return send("PATCH", key, probe, "x").status == 400; }, 60000))
        return -1;
    return offset_now(key);
}

bool TestUploadFlow::upload(FakeItem& item) {
    m_upload->flow_upload(&item);
    return item.wait(120);
}

upload::HttpReply TestUploadFlow::send(const char* method, const QString& key,
                                       const std::vector<std::string>& headers, const QByteArray& body,
                                       const std::string& token) {
    upload::HttpCall call(method, url("upload", key).toStdString());
    if (!token.empty())
        call.add_header("Authorization: Bearer " + (token == "mine" ? m_net.token : token));
    for (const auto& h : headers) call.add_header(h);
    if (std::string(method) == "PATCH")
        call.set_body(body.toStdString());
    return call.perform();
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
    aim(item, key, write_fixture(m_dir.path(), key, data));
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
    cancel_at_a_third(first, key, size);
    QVERIFY(upload(first));
    QCOMPARE(QString::fromStdString(first.error), QString(upload::text::cancelled()));
    qint64 held = held_once_idle(key, size);
    QVERIFY2(held > 0 && held < size, qPrintable(QString::number(held)));

    // The second upload sends only what the server lacks.
    FaultyRelay counter(m_server.port(), FaultyRelay::Fault::none, "PATCH");
    FakeItem second;
    second.path = first.path;
    second.url = url("upload", key, counter.port()).toStdString();
    second.key = first.key;
    QVERIFY(upload(second));
    QVERIFY2(second.succeeded, second.error.c_str());
    QCOMPARE(second.progress.front(), std::make_pair(size, int(held)));
    QVERIFY(stored("upload", key) == data);
    // All but the last bytes while the file is digested, then those with the digest.
    QCOMPARE(counter.matching(), 2);
    QVERIFY2(counter.forwarded() < size - held + 64 * 1024, qPrintable(QString::number(counter.forwarded())));
}

void TestUploadFlow::network_break_mid_upload() {
    if (TestServer::behind_proxy())
        QSKIP("what a cut resends depends on what the proxy held; measured without one");
    const int size = 8 * 1024 * 1024;
    QByteArray data = pattern_bytes(size, 17);
    QString key = new_key(".uto6");
    FaultyRelay proxy(m_server.port(), FaultyRelay::Fault::cut, "PATCH", size / 2);
    FakeItem item;
    aim(item, key, write_fixture(m_dir.path(), key, data), proxy.port());
    QVERIFY(upload(item));
    QVERIFY2(item.succeeded, item.error.c_str());
    QVERIFY(proxy.struck());
    QVERIFY(stored("upload", key) == data);
    // The upload went on from what the server had: about one file's worth of
    // bytes went through, not the first half twice.
    QVERIFY2(proxy.forwarded() < size + size / 8, qPrintable(QString::number(proxy.forwarded())));
}

void TestUploadFlow::resumes_bytes_sent_without_a_digest_data() {
    QTest::addColumn<bool>("same_file");  // the stored start is this file's, else another's
    QTest::newRow("the file's own start") << true;
    QTest::newRow("another file's start") << false;
}

void TestUploadFlow::resumes_bytes_sent_without_a_digest() {
    // What a file sent while it was written leaves when it is cut short: its
    // start, with no digest declared. The rest follows with the digest, and
    // the server's check catches a start that was another file's.
    QFETCH(bool, same_file);
    const int size = 8 * 1024 * 1024;
    const QByteArray data = pattern_bytes(size, 29);
    const QString key = new_key(".uto6");
    const QByteArray start = same_file ? data.left(size / 2) : pattern_bytes(size / 2, 31);
    upload::HttpReply first = send("PATCH", key,
                                   {"Upload-Offset: 0", "Upload-Length: " + std::to_string(size),
                                    "Content-Type: application/offset+octet-stream"},
                                   start);
    QCOMPARE(int(first.status), 204);
    FaultyRelay counter(m_server.port(), FaultyRelay::Fault::none, "PATCH");
    FakeItem item;
    aim(item, key, write_fixture(m_dir.path(), key, data), counter.port());
    QVERIFY(upload(item));
    QVERIFY2(item.succeeded, item.error.c_str());
    QVERIFY(stored("upload", key) == data);
    if (same_file)
        QVERIFY2(counter.forwarded() < size / 2 + 64 * 1024, qPrintable(QString::number(counter.forwarded())));
    else
        QCOMPARE(counter.matching(), 2);  // the rest refused by the check, then the whole file
}

void TestUploadFlow::file_made_again_data() {
    QTest::addColumn<bool>("first_complete");  // else cancelled at a third
    QTest::addColumn<int>("second_size");
    QTest::addColumn<QString>("given");  // the digest the program gives: "", "old" or "new" file's
    const int size = 6 * 1024 * 1024;
    QTest::newRow("partial upload, file made again at the same length") << false << size << "";
    QTest::newRow("partial upload, file made again longer") << false << size + 4096 << "";
    QTest::newRow("finished upload, other bytes of the same length") << true << size << "";
    QTest::newRow("finished upload, shorter file") << true << size / 2 << "";
    QTest::newRow("partial upload, the program gives the digest") << false << size << "new";
    QTest::newRow("partial upload, the program gives a stale digest") << false << size << "old";
    QTest::newRow("finished upload, the program gives a stale digest") << true << size << "old";
}

void TestUploadFlow::file_made_again() {
    // The protected file is made again under the same key (new salt, so other
    // bytes): the server must end up with exactly the new file.
    QFETCH(bool, first_complete);
    QFETCH(int, second_size);
    QFETCH(QString, given);
    const int size = 6 * 1024 * 1024;
    QByteArray old_data = pattern_bytes(size, 41);
    QByteArray new_data = pattern_bytes(second_size, 43);
    auto hex = [](const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
    };
    QString key = new_key(".uto6");
    FakeItem first;
    first.path = write_fixture(m_dir.path(), key, old_data).toStdString();
    first.url = url("upload", key).toStdString();
    first.key = key.toStdString();
    if (!first_complete)
        cancel_at_a_third(first, key, size);
    QVERIFY(upload(first));
    QCOMPARE(first.succeeded, first_complete);
    if (!first_complete) {
        qint64 held = held_once_idle(key, size);
        QVERIFY2(held > 0 && held < size, qPrintable(QString::number(held)));
    }

    QVERIFY(!write_fixture(m_dir.path(), key, new_data).isEmpty());
    FakeItem second;
    second.path = first.path;
    second.url = first.url;
    second.key = first.key;
    second.sha256 = given == "old" ? hex(old_data) : given == "new" ? hex(new_data) : std::string();
    QVERIFY(upload(second));
    QVERIFY2(second.succeeded, second.error.c_str());
    QVERIFY(stored("upload", key) == new_data);

    // Sending the same file once more finds it there and sends nothing.
    FaultyRelay counter(m_server.port(), FaultyRelay::Fault::none, "PATCH");
    FakeItem third;
    third.path = first.path;
    third.url = url("upload", key, counter.port()).toStdString();
    third.key = first.key;
    QVERIFY(upload(third));
    QVERIFY2(third.succeeded, third.error.c_str());
    QCOMPARE(counter.matching(), 0);
}

void TestUploadFlow::byte_spoilt_in_flight() {
    const int size = 4 * 1024 * 1024;
    QByteArray data = pattern_bytes(size, 47);
    QString key = new_key(".uto6");
    // One byte of the first PATCH body is changed on its way; the framing stays intact.
    FaultyRelay relay(m_server.port(), FaultyRelay::Fault::flip, "PATCH", size / 2);
    FakeItem item;
    aim(item, key, write_fixture(m_dir.path(), key, data), relay.port());
    QVERIFY(upload(item));
    QVERIFY(relay.struck());
    QVERIFY2(item.succeeded, item.error.c_str());
    QCOMPARE(relay.matching(), 2);  // refused once, then sent whole again
    QVERIFY(stored("upload", key) == data);
}

void TestUploadFlow::large_file_digested_while_sent_data() {
    QTest::addColumn<bool>("spoilt");  // one byte of the first request changed on its way
    QTest::addColumn<int>("patches");
    QTest::newRow("clean") << false << 2;
    QTest::newRow("byte spoilt before the digest was declared") << true << 3;
}

void TestUploadFlow::large_file_digested_while_sent() {
    // No digest from the program and a large file: its bytes go out while it is
    // digested, and the digest comes with the last ones. The upload must still
    // end checked, never published unchecked.
    QFETCH(bool, spoilt);
    QFETCH(int, patches);
    const int size = 32 * 1024 * 1024 + 5;
    const QByteArray data = pattern_bytes(size, 53);
    const QString key = new_key(".uto6");
    FaultyRelay relay(m_server.port(), spoilt ? FaultyRelay::Fault::flip : FaultyRelay::Fault::none, "PATCH",
                      size / 3);
    FakeItem item;
    aim(item, key, write_fixture(m_dir.path(), key, data), relay.port());
    QVERIFY(upload(item));
    QVERIFY2(item.succeeded, item.error.c_str());
    QVERIFY(!spoilt || relay.struck());
    QCOMPARE(relay.matching(), patches);  // a spoilt start is refused by the check, then sent whole
    QVERIFY(stored("upload", key) == data);
    const QByteArray own = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toBase64();
    QCOMPARE(QString::fromStdString(send("HEAD", key, {}).header("upload-metadata")),
             QString("sha256 " + QString::fromLatin1(own)));
}

void TestUploadFlow::digest_rules_data() {
    // Requests as a client that knows the protocol could send them; the first
    // PATCH of each row starts the upload of `body` under a new key.
    QTest::addColumn<QString>("metadata");  // of the first PATCH; "<digest>": the body's own
    QTest::addColumn<bool>("half");         // the first PATCH sends only the start of the body
    // What follows the first PATCH: "", "own digest" or "other digest" (a PATCH of the
    // rest declaring it), "delete", "delete as bob", "delete signed out".
    QTest::addColumn<QString>("then");
    QTest::addColumn<int>("status");        // of the last request
    QTest::addColumn<bool>("published");
    const QString own = "<digest>";
    QTest::newRow("matching digest") << own << false << "" << 204 << true;
    QTest::newRow("no digest: published unchecked") << "" << false << "" << 204 << true;
    QTest::newRow("digest of other bytes")
        << "sha256 " +
               QString::fromLatin1(QCryptographicHash::hash("x", QCryptographicHash::Sha256).toBase64())
        << false << "" << 460 << false;
    QTest::newRow("not Base64 of 32 bytes") << "sha256 c2hvcnQ=" << false << "" << 400 << false;
    QTest::newRow("digest given twice") << own + "," + own << false << "" << 400 << false;
    QTest::newRow("oversized metadata") << own + "," + QString(5000, 'x') << false << "" << 400 << false;
    QTest::newRow("half sent, then another digest") << own << true << "other digest" << 409 << false;
    // A file sent while it is written declares its digest with its last bytes.
    QTest::newRow("half sent without one, then the digest") << "" << true << "own digest" << 204 << true;
    QTest::newRow("half sent without one, then a wrong digest") << "" << true << "other digest" << 460 << false;
    QTest::newRow("half sent announcing one, then the digest")
        << "sha256-follows" << true << "own digest" << 204 << true;
    QTest::newRow("half sent announcing one, then a wrong digest")
        << "sha256-follows" << true << "other digest" << 460 << false;
    QTest::newRow("published unchecked, then a digest") << "" << false << "own digest" << 409 << true;
    QTest::newRow("half sent, then deleted") << own << true << "delete" << 204 << false;
    QTest::newRow("finished, then deleted") << own << false << "delete" << 204 << false;
    QTest::newRow("deleted by another account") << own << false << "delete as bob" << 403 << true;
    QTest::newRow("deleted without a session") << own << false << "delete signed out" << 401 << true;
}

void TestUploadFlow::digest_rules() {
    QFETCH(QString, metadata);
    QFETCH(bool, half);
    QFETCH(QString, then);
    QFETCH(int, status);
    QFETCH(bool, published);
    const QByteArray body = pattern_bytes(10000, 53);
    const QByteArray own = "sha256 " + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64();
    metadata.replace("<digest>", QString::fromLatin1(own));
    const QString key = new_key(".uto6");
    std::vector<std::string> headers = {"Upload-Offset: 0", "Upload-Length: " + std::to_string(body.size()),
                                        "Content-Type: application/offset+octet-stream"};
    if (!metadata.isEmpty())
        headers.push_back("Upload-Metadata: " + metadata.toStdString());
    upload::HttpReply reply = send("PATCH", key, headers, half ? body.left(4000) : body);
    if (then == "own digest" || then == "other digest") {
        const QByteArray other =
            "sha256 " + QCryptographicHash::hash("x", QCryptographicHash::Sha256).toBase64();
        const qint64 at = half ? 4000 : body.size();
        headers = {"Upload-Offset: " + std::to_string(at), "Upload-Length: " + std::to_string(body.size()),
                   "Content-Type: application/offset+octet-stream",
                   "Upload-Metadata: " + (then == "other digest" ? other : own).toStdString()};
        reply = send("PATCH", key, headers, body.mid(at));
    } else if (then.startsWith("delete")) {
        const std::string token = then == "delete as bob"       ? m_server.sign_in("bob", "b-pass").toStdString()
                                  : then == "delete signed out" ? std::string()
                                                                : std::string("mine");
        reply = send("DELETE", key, {}, QByteArray(), token);
    }
    QVERIFY(reply.transferred);
    QCOMPARE(int(reply.status), status);
    QCOMPARE(QFile::exists(m_server.storage_dir() + "/upload/" + key), published);
    if (published)
        QCOMPARE(stored("upload", key), body);
    // What a client sees next: the declared digest, or no upload at all.
    upload::HttpReply head = send("HEAD", key, {});
    if (published && (!metadata.isEmpty() || (then == "own digest" && status == 204))) {
        QCOMPARE(QString::fromStdString(head.header("upload-metadata")), QString::fromLatin1(own));
    } else if (!published && status != 409) {
        QCOMPARE(QString::fromStdString(head.header("upload-offset")), QString("0"));
        QVERIFY(head.header("upload-length").empty());
    }
}

void TestUploadFlow::streamed_file_data() {
    QTest::addColumn<int>("capacity");     // of the stream's buffer
    QTest::addColumn<bool>("early");       // the whole file is written before the upload starts
    QTest::addColumn<QString>("ending");   // "good", "wrong digest", "given up", "refused"
    QTest::addColumn<bool>("published");
    // Without the local file, only the stream can have carried the bytes.
    QTest::addColumn<bool>("on_disk");
    QTest::newRow("sent while written") << (16 << 20) << false << "good" << true << false;
    QTest::newRow("small file kept whole for a late reader") << (16 << 20) << true << "good" << true << false;
    QTest::newRow("no reader in time: the finished file") << (64 << 10) << true << "good" << true << true;
    QTest::newRow("the program's digest is wrong") << (16 << 20) << false << "wrong digest" << true << true;
    QTest::newRow("the program gives the file up") << (16 << 20) << false << "given up" << false << true;
    // The server refuses the upload while the writer waits for room: the reader's
    // leaving must free the writer, and the refusal must be what is reported.
    QTest::newRow("refused while the writer waits") << (64 << 10) << false << "refused" << false << true;
}

void TestUploadFlow::streamed_file() {
    QFETCH(int, capacity);
    QFETCH(bool, early);
    QFETCH(QString, ending);
    QFETCH(bool, published);
    QFETCH(bool, on_disk);
    const QByteArray data = pattern_bytes(3 * 1024 * 1024 + 123, 71);
    const QString key = new_key(".uto6");
    FakeItem item;
    aim(item, key, m_dir.filePath(key));
    OutputStream stream(static_cast<size_t>(capacity));
    item.stream_source = &stream;
    const std::string digest =
        ending == "wrong digest" ? std::string(64, 'a')
                                 : QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
    auto write = [&] {
        const int upto = ending == "given up" ? data.size() / 2 : data.size();
        for (int at = 0; at < upto; at += 256 * 1024) {
            stream.push(reinterpret_cast<const unsigned char*>(data.constData()) + at,
                        std::min(256 * 1024, upto - at), data.size());
        }
        if (ending == "given up") {
            item.cancelled = true;  // the program cancels the upload before it lets the file go
            stream.close();
            return;
        }
        // As the program does: the bytes are whole before the file on disk has its
        // name, which takes a while. An upload that falls back to the file waits for it.
        stream.complete(digest);
        if (on_disk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            write_fixture(m_dir.path(), key, data);
        }
        stream.finish(digest);
    };
    std::thread writer;
    if (early)
        write();
    const std::string token = m_net.token;
    if (ending == "refused")
        m_net.token = "forged";
    m_upload->flow_upload(&item);
    m_net.token = token;
    if (!early)
        writer = std::thread(write);
    const bool ended = item.wait(120);
    if (writer.joinable())
        writer.join();
    QVERIFY(ended);
    QCOMPARE(item.succeeded, published);
    QCOMPARE(QFile::exists(m_server.storage_dir() + "/upload/" + key), published);
    if (published)
        QVERIFY(stored("upload", key) == data);
    else
        QCOMPARE(QString::fromStdString(item.error),
                 QString(ending == "refused" ? upload::text::not_signed_in() : upload::text::cancelled()));
}

void TestUploadFlow::a_stream_without_its_kept_start_sends_the_finished_file() {
    // The writing went on with an unfinished file whose start the reader cannot
    // read: the upload waits for the finished file and sends that instead.
    const QByteArray data = pattern_bytes(3 * 1024 * 1024 + 321, 73);
    const QString key = new_key(".uto6");
    FakeItem item;
    aim(item, key, m_dir.filePath(key));
    OutputStream stream;
    item.stream_source = &stream;
    const int kept = 1 << 20;
    stream.start_at(kept, data.size(), m_dir.filePath("gone.part").toStdString(), "sha256:…");
    m_upload->flow_upload(&item);
    for (int at = kept; at < data.size(); at += 256 * 1024)
        stream.push(reinterpret_cast<const unsigned char*>(data.constData()) + at,
                    std::min(256 * 1024, data.size() - at), data.size());
    const std::string digest =
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
    stream.complete(digest);
    write_fixture(m_dir.path(), key, data);
    stream.finish(digest);
    QVERIFY(item.wait(120));
    QVERIFY2(item.succeeded, item.error.c_str());
    QVERIFY(stored("upload", key) == data);
}

void TestUploadFlow::cancel() {
    QByteArray data = pattern_bytes(16 * 1024 * 1024, 13);
    QString key = new_key(".uto6");
    FakeItem item;
    aim(item, key, write_fixture(m_dir.path(), key, data));
    item.cancel_at = 1024 * 1024;
    QVERIFY(upload(item));
    QVERIFY(!item.succeeded);
    QCOMPARE(QString::fromStdString(item.error), QString(upload::text::cancelled()));
    QCOMPARE(item.reports_after_end, 0);
    // The bytes still on their way after the cancel are far fewer than the rest.
    QVERIFY(offset_now(key) < data.size());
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
    QTest::newRow("key climbing out") << "ok"
                                      << "climbing key" << upload::text::bad_object_name();
    QTest::newRow("address of another object") << "ok"
                                               << "other address" << upload::text::bad_address();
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
    if (owner == "climbing key")
        key = QString("../%1-x.uto6").arg(m_account);
    if (owner == "other")
        key =
            QString("%1-%2.uto6").arg(m_account + 1).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "refused.bin", pattern_bytes(5000, 1)).toStdString();
    item.url = owner.contains("://") ? owner.toStdString() : url("upload", key).toStdString();
    item.key = key.toStdString();
    if (owner == "other address")
        item.url = url("upload", new_key(".uto6")).toStdString();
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
    QVERIFY(QString::fromStdString(error).startsWith(upload::text::read_failed()));
}

QTEST_GUILESS_MAIN(TestUploadFlow)
#include "tst_uploadflow.moc"

// The resumable picture download against a small HTTP server of the test's own:
// resume by range, servers that ignore ranges, cut replies, wrong bytes, and a
// target file that only ever holds a complete, proven download.
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include "course/data/itemdata.h"
#include "course/nets/downloadimg.h"
#include "course/nets/httpdownload.h"

namespace {

// Answers GET requests for a 3000-byte file in the way `mode` says, once per
// connection, and remembers the last Range header.
class TinyServer : public QTcpServer {
public:
    // Byte i is 'a' + i % 26, so a part appended at a wrong offset shows up as different content
    // in nearly all cases.
    QByteArray data;
    // Read when a request is answered, so a test can switch it between two downloads from the same
    // server.
    QString mode = "range";
    // Empty when the last request had no Range header, or when no request came at all.
    QByteArray last_range;
    int requests = 0;

    TinyServer() {
        for (int i = 0; i < 3000; ++i) data.append(char('a' + i % 26));
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; url() is valid only after this.
        listen(QHostAddress::LocalHost);
    }
    QString url() const { return QString("http://127.0.0.1:%1/pic.png").arg(serverPort()); }

private:
    void answer(QTcpSocket* socket) {
        // A request can arrive in pieces. They are gathered per socket until the blank line that
        // ends the header, and until then nothing is answered.
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        ++requests;
        // Cleared first, so a request without the header does not leave the previous one's value
        // behind.
        last_range.clear();
        for (const QByteArray& line : buffer.split('\n')) {
            if (line.toLower().startsWith("range:"))
                last_range = line.mid(6).trimmed();
        }
        // buffer refers into this hash and must not be used after the removal.
        pending.remove(socket);
        qint64 from = 0;
        // For "bytes=1000-" the dash is at index 10, so 10 - 6 = 4 characters are read: "1000".
        if (last_range.startsWith("bytes="))
            from = last_range.mid(6, last_range.indexOf('-') - 6).toLongLong();
        QByteArray reply;
        // The length is passed in apart from the body, which lets "cut" announce more than it
        // sends. Each extra header has to bring its own line end, because the blank line follows
        // directly.
        auto head = [&](const QByteArray& status, qint64 length, const QByteArray& extra = {}) {
            reply = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(length) +
                    "\r\n" + extra + "\r\n";
        };
        if (mode == "missing") {
            head("404 Not Found", 9);
            reply += "not found";
        } else if (mode == "whole" || mode == "wrong") {
            // The wrong body has the right size, so only the digest can expose it.
            const QByteArray body = mode == "wrong" ? QByteArray(data.size(), 'x') : data;
            head("200 OK", body.size());
            reply += body;
        } else if (from >= data.size()) {
            head("416 Range Not Satisfiable", 0, "Content-Range: bytes */" + QByteArray::number(data.size()) + "\r\n");
        } else {
            // "short": a whole reply by its own length, of half the bytes the total says remain.
            const QByteArray body = data.mid(from, mode == "short" ? (data.size() - from) / 2 : -1);
            // In "short" mode, from 0, this reads bytes 0-1499/3000 with a length of 1500: the
            // reply is complete in itself, but the file is not.
            head("206 Partial Content", body.size(),
                 "Content-Range: bytes " + QByteArray::number(from) + "-" +
                     QByteArray::number(from + body.size() - 1) + "/" + QByteArray::number(data.size()) + "\r\n");
            // "cut" announces all remaining bytes, sends half of them and closes the connection.
            reply += mode == "cut" ? body.left(body.size() / 2) : body;
        }
        socket->write(reply);
        socket->flush();
        // Closes only after the written bytes have gone out, so the reply is not lost.
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket*, QByteArray> pending;
};

QByteArray read_file(const QString& path) {
    QFile file(path);
    // The marker keeps a missing file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class TestPictureDownload : public QObject {
    Q_OBJECT
private slots:
    void download_data();
    void download();
    void cut_reply_resumes_next_time_data();
    void cut_reply_resumes_next_time();
    void picture_job_checks_its_digest();

private:
    bool run(HttpDownload& download);
};

bool TestPictureDownload::run(HttpDownload& download) {
    // Both spies exist before start(), so a failure reported at once is counted too. The result is
    // true only for exactly one finished signal and no failed one; a timeout counts as failure.
    QSignalSpy finished(&download, &HttpDownload::sg_finished);
    QSignalSpy failed(&download, &HttpDownload::sg_failed);
    download.start();
    if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000))
        return false;
    QTest::qWait(20);  // nothing more arrives
    return finished.count() == 1 && failed.count() == 0;
}

void TestPictureDownload::download_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("part");    // "<none>": no part file before
    QTest::addColumn<QString>("address");    // empty: the server's
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("range");   // the Range header the server saw
    QTest::addColumn<QString>("part_after"); // "kept", "gone"
    // Even without a part the client asks for a range, starting at 0.
    QTest::newRow("fresh") << "range" << QByteArray("<none>") << "" << true << QByteArray("bytes=0-") << "gone";
    // 26 * 39 = 1014 letters cut to 1000, which are exactly the first 1000 bytes of the server's
    // file.
    QTest::newRow("resume from 1000 bytes")
        << "range" << QByteArray("abcdefghijklmnopqrstuvwxyz").repeated(39).left(1000) << "" << true
        << QByteArray("bytes=1000-") << "gone";
    // A 200 reply starts at byte 0, so the part has to be dropped. Its filler would spoil the
    // digest if the reply were appended to it.
    QTest::newRow("server ignores the range") << "whole" << QByteArray(1000, 'z') << "" << true
                                              << QByteArray("bytes=1000-") << "gone";
    // The server answers 416 with a total of 3000, equal to the part, so the download succeeds
    // without another byte.
    QTest::newRow("part already whole") << "range" << QByteArray("<whole>") << "" << true
                                        << QByteArray("bytes=3000-") << "gone";
    // Bytes that fail the digest are of no use for resuming, so the part goes as well.
    QTest::newRow("wrong bytes are discarded") << "wrong" << QByteArray("<none>") << "" << false
                                               << QByteArray("bytes=0-") << "gone";
    // A 404 says nothing against the bytes already held, so they stay for a later attempt.
    QTest::newRow("missing file keeps the part") << "missing" << QByteArray(500, 'a') << "" << false
                                                 << QByteArray("bytes=500-") << "kept";
    // Refused before any request is sent, hence the empty range.
    QTest::newRow("not a web address") << "range" << QByteArray("<none>") << "file:///etc/passwd" << false
                                       << QByteArray() << "gone";
}

void TestPictureDownload::download() {
    QFETCH(QString, mode);
    QFETCH(QByteArray, part);
    QFETCH(QString, address);
    QFETCH(bool, ok);
    QFETCH(QByteArray, range);
    QFETCH(QString, part_after);
    TinyServer server;
    server.mode = mode;
    QTemporaryDir dir;
    const QString target = dir.filePath("cache/picture.png");
    QDir().mkpath(dir.filePath("cache"));
    write_file(target, "old picture");  // a failed download never replaces it
    // The table cannot hold the server's bytes, so its marker is replaced here.
    if (part == "<whole>")
        part = server.data;
    if (part != "<none>")
        write_file(target + ".part", part);
    HttpDownload download(address.isEmpty() ? server.url() : address, target);
    // The digest is of the right file in every mode, so "wrong" fails and a resumed file has to be
    // joined correctly.
    download.set_expected_md5(QCryptographicHash::hash(server.data, QCryptographicHash::Md5).toHex());
    QCOMPARE(run(download), ok);
    QCOMPARE(server.last_range, range);
    QCOMPARE(read_file(target), ok ? server.data : QByteArray("old picture"));
    QCOMPARE(QFile::exists(target + ".part"), part_after == "kept");
    if (!ok)
        QVERIFY(!download.error_text().isEmpty());
}

void TestPictureDownload::cut_reply_resumes_next_time_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("cut short of its length") << "cut";
    QTest::newRow("whole by its length, short of the total") << "short";
}

// Without a known digest only the announced size tells a whole file.
void TestPictureDownload::cut_reply_resumes_next_time() {
    QFETCH(QString, mode);
    TinyServer server;
    server.mode = mode;
    QTemporaryDir dir;
    const QString target = dir.filePath("p.png");
    HttpDownload first(server.url(), target);
    // No digest is set on this download, so only the total in Content-Range shows that half is
    // missing.
    QVERIFY(!run(first));
    QVERIFY(!QFile::exists(target));
    const qint64 kept = QFileInfo(target + ".part").size();
    // Both modes stop at 1500 of 3000 bytes: one breaks off its reply there, the other announces
    // no more than that.
    QCOMPARE(kept, qint64(1500));
    QCOMPARE(read_file(target + ".part"), server.data.left(1500));

    server.mode = "range";
    HttpDownload second(server.url(), target);
    QSignalSpy progress(&second, &HttpDownload::sg_progress);
    QVERIFY(run(second));
    QCOMPARE(server.last_range, QByteArray("bytes=1500-"));
    QCOMPARE(read_file(target), server.data);
    QVERIFY(progress.count() > 0);
    // Whole KiB: 3000 / 1024 = 2. This request alone brings 1500 bytes, which would give 1, so the
    // part has to be counted in.
    QCOMPARE(progress.last()[1].toInt(), 3000 / 1024);  // KiB, the part file included

    // A reply larger than the limit is refused and leaves nothing behind.
    QFile::remove(target);
    HttpDownload big(server.url(), target);
    // 100 bytes against a file of 3000. Unlike a cut reply, a refused one leaves no part to resume
    // from.
    big.set_size_limit(100);
    QVERIFY(!run(big));
    QVERIFY(!QFile::exists(target) && !QFile::exists(target + ".part"));
}

void TestPictureDownload::picture_job_checks_its_digest() {
    TinyServer server;
    QTemporaryDir dir;
    tree::ItemData picture;
    picture.download_url = server.url();
    // The folder "c" does not exist yet, so the job has to create it before writing.
    picture.file_path = dir.filePath("c/p.png");
    picture.src_md5 = QCryptographicHash::hash(server.data, QCryptographicHash::Md5).toHex();
    // The digest in the query gives a changed picture a new address, so a cached copy of the old
    // one is not served for it.
    QCOMPARE(DownLoadImg::address_of(picture), server.url() + "?v=" + picture.src_md5);
    DownLoadImg job;
    QSignalSpy done(&job, &DownLoadImg::sg_item_finished);
    QSignalSpy failed(&job, &DownLoadImg::sg_failed);
    job.start(&picture);
    QVERIFY(done.wait(10000));
    // The signal carries the very record given to start(), so a receiver can tell which picture is
    // ready.
    QCOMPARE(done[0][0].value<tree::ItemData*>(), &picture);
    QCOMPARE(read_file(picture.file_path), server.data);

    // A picture whose bytes on the server are not the ones registered is never shown.
    QFile::remove(picture.file_path);
    // The same job is started again, now for 3000 bytes of the right size but with another digest.
    server.mode = "wrong";
    job.start(&picture);
    QVERIFY(failed.wait(10000));
    // Still the one success from before: the second run reported only its failure.
    QCOMPARE(done.count(), 1);
    QVERIFY(!QFile::exists(picture.file_path));
}

QTEST_MAIN(TestPictureDownload)
#include "tst_picturedownload.moc"

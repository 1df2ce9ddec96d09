// `utovault serve` as the program starts it (key on standard input, address
// read from standard output) and as players use it: ranged requests, ffprobe
// and ffmpeg, a browser's sequence of requests; from a local protected file
// and from the course server's file routes. Also what it refuses and when it stops.
#include "testserver.h"
#include "vaultfixture.h"
#include "vaultlib.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <map>
#include <memory>

using namespace fixture;

namespace {

const QByteArray kKey = "content key";
constexpr qint64 kDataSize = 3 * kSegment + 5;  // four segments, the last one short
// Many times the server's cache (8 MiB) and more than its memory may grow to.
constexpr qint64 kLargeSize = qint64(48) << 20;

// Whoever runs the test has to set UTO_BIN_DIR to the folder that holds the tool; nothing searches
// PATH for it.
QString tool() {
    return qEnvironmentVariable("UTO_BIN_DIR") + "/utovault";
}

// Runs a program to its end; true when it succeeded. Its standard output goes to `out`.
bool run(const QString& program, const QStringList& args, QString* out = nullptr) {
    QProcess process;
    process.start(program, args);
    // waitForFinished is also false when the program could not be started, so a missing ffmpeg
    // counts as a failure like a crash or a non-zero exit.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return true;
}

// A failed run gives an empty string, the same as a run that printed nothing. Two failures would
// therefore compare equal, which is why initTestCase checks the reference values before other
// tests compare against them.
QString output_of(const QString& program, const QStringList& args) {
    QString out;
    return run(program, args, &out) ? out : QString();
}

QString duration_of(const QString& input) {
    return output_of("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", input});
}

// The digest of the frame a player shows after a seek to 3 s.
QString frame_at_3s(const QString& input) {
    // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding from the start, so on a
    // served address this makes it jump into the file. The md5 format prints one line, "MD5=" and
    // the digest.
    return output_of("ffmpeg", {"-v", "error", "-ss", "3", "-i", input, "-frames:v", "1", "-f", "md5", "-"});
}

// A process counts as ended once it is gone or only waits to be collected.
bool process_ended(qint64 pid) {
    // Signal 0 delivers nothing and just tests whether the process can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The line reads "PID (NAME) STATE ...", and the name may itself contain spaces or brackets,
    // so the search is for the last one. In "12 (a) b) Z 1" the state is two characters after it:
    // Z, a process that has ended but has not been collected.
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// Polls because the process is not a child of the test: it was started by a shell, so QProcess
// cannot wait for it.
bool wait_until_ended(qint64 pid) {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (process_ended(pid))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// VmHWM is the highest resident memory the process has had so far, in KiB, so one reading after
// the load is enough. The process must still be running; otherwise the result is -1, which the
// caller rejects.
qint64 peak_kib(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match = QRegularExpression("VmHWM:\\s+(\\d+)").match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Tells whether something accepts TCP connections at the address; no request is sent. Tests use it
// both to find the server and to show that its port is closed.
bool connects(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// One running `utovault serve`.
class Serve {
public:
    // A failed QVERIFY returns from the test at once; the destructor makes sure that no server is
    // left running then.
    ~Serve() { stop(); }

    // Starts it on `source` (none when empty) with `options`, the key on standard
    // input, and waits for the address line; false when it exits instead.
    bool start(const QString& source, const QByteArray& key = kKey, const QStringList& options = {}) {
        process.setProgram(tool());
        // "--key-file -" makes the tool read the key from standard input, which keeps it out of
        // the process's arguments. The options go before the source.
        process.setArguments(QStringList{"serve", "--key-file", "-"} + options +
                             (source.isEmpty() ? QStringList() : QStringList{source}));
        process.start();
        if (!process.waitForStarted(30000))
            return false;
        process.write(key);
        // End of input marks the end of the key; without it the tool could go on waiting for more.
        process.closeWriteChannel();
        QDeadlineTimer deadline(60000);
        // Waits in short steps so that an exit is noticed soon. The loop ends on a full line, on
        // the end of the process or after 60 s, and the line is looked for again afterwards
        // because it may have come just before the process ended.
        while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
            process.waitForReadyRead(100);
        if (!process.canReadLine()) {
            // Lets a process that refused to start finish, so that the caller can read its exit
            // code.
            process.waitForFinished(10000);
            return false;
        }
        address = QString::fromUtf8(process.readLine()).trimmed();
        const QUrl url(address);
        port = url.port();
        path = url.path().toStdString();
        return true;
    }
    // Asks it to stop and collects it; its exit code, -1 when it did not end.
    int stop(int signal = SIGTERM) {
        // A process that has already ended gets no signal and its result is returned again, so the
        // destructor may follow an explicit stop.
        if (process.state() == QProcess::NotRunning)
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(30000)) {
            // Past 30 s the process is killed and the result is -1, so a server that hangs on its
            // way out cannot pass for one that exited with 0.
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Reading standard error empties QProcess's buffer, so the text is gathered in m_log and each
    // call returns the log from the start. Read it through here: text taken straight from the
    // process would be absent from later calls.
    QString log() {
        m_log += QString::fromUtf8(process.readAllStandardError());
        return m_log;
    }

    // Public so that tests can set the environment and working folder before start, and read the
    // exit code or wait for the end afterwards.
    QProcess process;
    QString address;
    std::string path;
    // Stays 0 until the address line has been read; PreviewTest::serve takes 0 as "did not start".
    int port = 0;

private:
    QString m_log;
};

struct Reply {
    // Stays -1 when no response came at all, so a failed connection cannot match an expected
    // status.
    int status = -1;
    httplib::Headers headers;
    std::string body;
    bool complete = false;  // the whole body arrived

    // A missing header reads as an empty string, which is how the data rows write "no such
    // header".
    std::string header(const char* name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A request as a player makes it; stops reading after `keep` bytes of the body.
Reply fetch(int port, const std::string& path, const std::string& method = "GET",
            const std::string& range = "", size_t keep = std::string::npos) {
    // Each call has a client of its own and so a new connection; one that was broken off does not
    // affect the next request.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    // Without a range no header is sent at all, which is a different request from one with an
    // empty Range.
    if (!range.empty())
        headers.emplace("Range", range);
    Reply reply;
    if (method == "HEAD") {
        auto result = client.Head(path.c_str(), headers);
        if (result) {
            reply.status = result->status;
            reply.headers = result->headers;
            reply.body = result->body;
            // A reply to HEAD carries no body, so having the response is the same as having it
            // whole.
            reply.complete = true;
        }
        return reply;
    }
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    // Runs as soon as the headers are in. Status and headers are thus kept even if the body breaks
    // off later, when send reports just an error.
    request.response_handler = [&](const httplib::Response& response) {
        reply.status = response.status;
        reply.headers = response.headers;
        return true;
    };
    // Returning false ends the transfer, so send fails and `complete` stays false. The piece that
    // reaches `keep` is kept whole: with keep 65536, pieces of 40000 bytes give a body of 80000,
    // so callers must expect at least `keep` bytes, not exactly that many.
    request.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
        reply.body.append(data, len);
        return reply.body.size() < keep;
    };
    reply.complete = static_cast<bool>(client.send(request));
    return reply;
}

}  // namespace

// initTestCase prepares the files and the course server once, and the tests then read them through
// servers shared by source. Tests that need their own options, environment or ending start a Serve
// of their own, so the shared ones stay usable. QtTest runs each test once for every row of its
// _data function.
class PreviewTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the servers in m_serves end before the course
    // server and the folder they read from go away. Keep the map declared after both.
    QTemporaryDir m_dir;
    TestServer m_server;
    QString m_token;
    // The account's number, filled in by sign_in; uploaded files are named with it in front.
    int m_account = 0;
    QByteArray m_data;  // the original of "data.uto6"
    // Taken from the unprotected video in initTestCase; players compares what it gets from the
    // served copy with them.
    QString m_frame, m_duration;
    std::map<QString, std::unique_ptr<Serve>> m_serves;  // started on first use, by source

    QString path(const QString& name) const { return m_dir.filePath(name); }
    bool protect(const QString& in, const QString& out);
    bool upload(const QString& file, const QString& key);
    // The source for a row: "local" or "remote" copy of the protected file `name`.
    QString source(const QString& where, const QString& name) const;
    Serve* serve(const QString& where, const QString& name);
    std::string slice(qint64 from, qint64 length) const {
        return m_data.mid(int(from), int(length)).toStdString();
    }

private slots:
    void initTestCase();
    void ranges_data();
    void ranges();
    void emptyOriginal_data();
    void emptyOriginal();
    void browserSequence_data();
    void browserSequence();
    void players_data();
    void players();
    void onlyItsAddress_data();
    void onlyItsAddress();
    void tampered_data();
    void tampered();
    void refusesToStart_data();
    void refusesToStart();
    void stops_data();
    void stops();
    void keepsToLoopbackMemoryAndSecrets();
};

// Protects through the library inside the test process, so a file the tool later serves was not
// written by the tool. It uses the same key that Serve sends by default.
bool PreviewTest::protect(const QString& in, const QString& out) {
    uto::VaultLib vault;
    vault.init_json(config(in, out).toStdString());
    return vault.start_uto6(kKey.constData());
}

// Sends the whole file in a single PATCH, from offset 0 with its full size as the length, so there
// is no unfinished upload to resume. A status other than 204 counts as failure.
bool PreviewTest::upload(const QString& file, const QString& key) {
    httplib::Client client("127.0.0.1", m_server.port());
    const QByteArray bytes = read_file(path(file));
    httplib::Headers headers{{"Authorization", "Bearer " + m_token.toStdString()},
                             {"Upload-Offset", "0"},
                             {"Upload-Length", std::to_string(bytes.size())}};
    auto result = client.Patch(("/upload/" + key).toStdString().c_str(), headers, bytes.toStdString(),
                               "application/offset+octet-stream");
    return result && result->status == 204;
}

QString PreviewTest::source(const QString& where, const QString& name) const {
    if (where == "local")
        return path(name);
    // For account 7, "data.uto6" becomes "/upload/7-data.uto6" on the course server, the name it
    // was uploaded under in initTestCase. Both places must build it alike.
    return m_server.base_url() + QString("/upload/%1-%2").arg(m_account).arg(name);
}

Serve* PreviewTest::serve(const QString& where, const QString& name) {
    // The entry is keyed by place and name, so "local/data.uto6" is started once and then used by
    // several tests and rows. One that failed to start stays in the map with port 0: later calls
    // return null at once instead of trying again.
    auto& serve = m_serves[where + "/" + name];
    if (!serve) {
        serve = std::make_unique<Serve>();
        if (!serve->start(source(where, name)))
            qWarning() << "utovault serve did not start:" << serve->log();
    }
    return serve->port ? serve.get() : nullptr;
}

// QtTest runs this before the tests and skips them if it fails, so they can rely on these files,
// the sign-in and the uploads.
void PreviewTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_data = content(kDataSize);
    QVERIFY(write_file(path("data"), m_data));
    QVERIFY(protect(path("data"), path("data.uto6")));
    // A short video with a key frame every second, its index at the end (a
    // player reads the end before the middle).
    QVERIFY(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=duration=8:size=640x360:rate=25",
                           "-c:v", "mpeg4", "-q:v", "2", "-g", "25", path("video.mp4")}));
    // Makes sure that the video covers at least three segments; in a smaller one, a player's seek
    // might not leave the segment it started in.
    QVERIFY(QFile(path("video.mp4")).size() > 2 * kSegment);
    QVERIFY(protect(path("video.mp4"), path("video.uto6")));
    m_duration = duration_of(path("video.mp4"));
    m_frame = frame_at_3s(path("video.mp4"));
    // Rules out an empty reference: the test video lasts 8 s, and a failed ffprobe would give 0
    // here.
    QVERIFY(m_duration.toDouble() > 7);
    QVERIFY(m_frame.startsWith("MD5="));

    QVERIFY(write_file(path("empty"), QByteArray()));
    QVERIFY(protect(path("empty"), path("empty.uto6")));
    QVERIFY(write_file(path("large"), content(kLargeSize)));
    QVERIFY(protect(path("large"), path("large.uto6")));

    QByteArray file = read_file(path("data.uto6"));
    // After the header each full segment takes kSegment + 16 bytes, so skipping one of them and
    // 1000 more lands inside the second. The header and the other three segments stay as they
    // were.
    flip(file, header_size(file) + (kSegment + 16) + 1000, 1);  // in segment 2 of 4
    QVERIFY(write_file(path("tampered.uto6"), file));

    QVERIFY2(m_server.add_account("alice", "a-pass", {"--quota", "100000000"}), qPrintable(m_server.error()));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    // Needs the running server, and has to come before the uploads, which use both the token and
    // the account number.
    m_token = m_server.sign_in("alice", "a-pass", &m_account);
    QVERIFY(!m_token.isEmpty());
    // The empty and the large file are not uploaded, so the tests that use them read the local
    // copy.
    for (const char* name : {"data.uto6", "video.uto6", "tampered.uto6"})
        QVERIFY(upload(name, QString("%1-%2").arg(m_account).arg(name)));
}

// Each case is made twice, for the local and the remote copy, so both kinds of source have to give
// the same replies. An empty range means that no Range header is sent.
void PreviewTest::ranges_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentRange");  // expected header, empty for none
    QTest::addColumn<qint64>("from");           // the body: the original from here…
    QTest::addColumn<qint64>("length");         // …this many bytes
    QTest::addColumn<qint64>("announced");      // Content-Length of a 200 or 206
    const qint64 p = kDataSize;
    const QString total = QString("/%1").arg(p);
    for (const QString where : {"local", "remote"}) {
        // Names the row after its source and fills in the first column, so each use below goes on
        // with the method.
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(where + ": " + name)) << where;
        };
        row("whole") << "GET"
                     << "" << 200 << "" << qint64(0) << p << p;
        row("whole, HEAD") << "HEAD"
                           << "" << 200 << "" << qint64(0) << qint64(0) << p;
        // HEAD has to announce what GET would send: bytes 5 to 9 inclusive are 5, while the body
        // itself is empty. That is why the length of the body and the announced length are
        // separate columns.
        row("range, HEAD") << "HEAD"
                           << "bytes=5-9" << 206 << "bytes 5-9" + total << qint64(0) << qint64(0)
                           << qint64(5);
        row("first byte") << "GET"
                          << "bytes=0-0" << 206 << "bytes 0-0" + total << qint64(0) << qint64(1) << qint64(1);
        // Takes the last 6 bytes of the first segment, the whole second and the first 9 of the
        // third: kSegment + 15 bytes, pieced together from three segments.
        const qint64 a = kSegment - 6, b = 2 * kSegment + 8;
        row("over two segment ends") << "GET" << QString("bytes=%1-%2").arg(a).arg(b) << 206
                                     << QString("bytes %1-%2").arg(a).arg(b) + total << a << b - a + 1
                                     << b - a + 1;
        // The last 5 bytes are exactly the short fourth segment, so this range starts on a segment
        // boundary counted from the end.
        row("last bytes") << "GET"
                          << "bytes=-5" << 206 << QString("bytes %1-%2").arg(p - 5).arg(p - 1) + total
                          << p - 5 << qint64(5) << qint64(5);
        const qint64 late = 2 * kSegment + kSegment * 6 / 7;  // in the third segment, then the fourth
        row("to the end") << "GET" << QString("bytes=%1-").arg(late) << 206
                          << QString("bytes %1-%2").arg(late).arg(p - 1) + total << late << p - late
                          << p - late;
        // The end is cut back to the last byte, and Content-Range names the real one. 99999999 has
        // to stay larger than kDataSize, here and for the start two rows below.
        row("end past the end") << "GET" << QString("bytes=%1-99999999").arg(p - 3) << 206
                                << QString("bytes %1-%2").arg(p - 3).arg(p - 1) + total << p - 3 << qint64(3)
                                << qint64(3);
        row("start at the end") << "GET" << QString("bytes=%1-").arg(p) << 416 << "bytes */" + total.mid(1)
                                << qint64(0) << qint64(0) << qint64(0);
        row("start past the end") << "GET"
                                  << "bytes=99999999-" << 416 << "bytes */" + total.mid(1) << qint64(0)
                                  << qint64(0) << qint64(0);
        // More than one range is answered as if none had been asked for: status 200, the whole
        // file and no Content-Range.
        row("several ranges") << "GET"
                              << "bytes=0-1,4-5" << 200 << "" << qint64(0) << p << p;
        // A range that ends before it starts is refused with 416 too, but without the
        // Content-Range that a start past the end gets.
        row("unreadable range") << "GET"
                                << "bytes=5-4" << 416 << "" << qint64(0) << qint64(0) << qint64(0);
    }
}

void PreviewTest::ranges() {
    QFETCH(QString, where);
    QFETCH(QString, method);
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(QString, contentRange);
    QFETCH(qint64, from);
    QFETCH(qint64, length);
    QFETCH(qint64, announced);
    Serve* server = serve(where, "data.uto6");
    QVERIFY(server);
    const Reply reply = fetch(server->port, server->path, method.toStdString(), range.toStdString());
    // Holds for the 416 rows as well: a refusal is still a whole reply, not a dropped connection.
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(QString::fromStdString(reply.header("Content-Range")), contentRange);
    // For HEAD and 416 the expected length is 0, so this also checks that no body came.
    QVERIFY(reply.body == slice(from, length));
    if (status == 200 || status == 206) {
        QCOMPARE(reply.header("Cache-Control"), std::string("no-store"));
        QCOMPARE(reply.header("Accept-Ranges"), std::string("bytes"));
        QCOMPARE(reply.header("Content-Type"), std::string("video/mp4"));
        // Compared with its own column, not with the body received, because HEAD announces bytes
        // that it does not send.
        QCOMPARE(QString::fromStdString(reply.header("Content-Length")).toLongLong(), announced);
    }
}

void PreviewTest::emptyOriginal_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentRange");
    QTest::newRow("whole") << "GET"
                           << "" << 200 << "";
    QTest::newRow("whole, HEAD") << "HEAD"
                                 << "" << 200 << "";
    QTest::newRow("from the start") << "GET"
                                    << "bytes=0-" << 416 << "bytes */0";
    QTest::newRow("last byte") << "GET"
                               << "bytes=-1" << 416 << "bytes */0";
}

void PreviewTest::emptyOriginal() {
    QFETCH(QString, method);
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(QString, contentRange);
    Serve* server = serve("local", "empty.uto6");
    QVERIFY(server);
    const Reply reply = fetch(server->port, server->path, method.toStdString(), range.toStdString());
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(QString::fromStdString(reply.header("Content-Range")), contentRange);
    // Expected in each row, the 416 ones included, so a client never has to wait for a body.
    QCOMPARE(reply.header("Content-Length"), std::string("0"));
    QVERIFY(reply.body.empty());
}

void PreviewTest::browserSequence_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("local") << "local";
    QTest::newRow("remote") << "remote";
}

// A browser's video element: the start (then it drops the connection), the
// end where the index may be, a jump into the middle, and on again.
void PreviewTest::browserSequence() {
    QFETCH(QString, where);
    Serve* server = serve(where, "data.uto6");
    QVERIFY(server);
    const qint64 p = kDataSize;
    // Asks for everything but breaks off after about 64 KiB. The requests after it show that the
    // server goes on answering once a client has left in the middle of a reply.
    Reply reply = fetch(server->port, server->path, "GET", "bytes=0-", 65536);
    QCOMPARE(reply.status, 206);
    QVERIFY(!reply.complete);
    // The last piece may carry the body past 65536 bytes, so it is compared with as much of the
    // original as arrived.
    QVERIFY(reply.body.size() >= 65536 && reply.body == slice(0, qint64(reply.body.size())));
    reply = fetch(server->port, server->path, "GET", QString("bytes=%1-").arg(p - 100000).toStdString());
    QCOMPARE(reply.status, 206);
    QVERIFY(reply.complete && reply.body == slice(p - 100000, 100000));
    // Into the second segment, a part of it, then on from there to the end.
    const qint64 middle = kSegment + kSegment * 3 / 7, part = kSegment * 2 / 7;
    // Starts 3/7 into the second segment and leaves after 2/7 of one, so the jump neither begins
    // nor ends on a segment boundary.
    reply = fetch(server->port, server->path, "GET", QString("bytes=%1-").arg(middle).toStdString(), size_t(part));
    QVERIFY(reply.body.size() >= size_t(part) && reply.body == slice(middle, qint64(reply.body.size())));
    // Goes on from `middle + part`, 5/7 into the second segment, even if the last reply brought a
    // little more: the position is the one a player would ask for next.
    reply = fetch(server->port, server->path, "GET", QString("bytes=%1-").arg(middle + part).toStdString());
    QVERIFY(reply.complete && reply.body == slice(middle + part, p - middle - part));
}

void PreviewTest::players_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("local") << "local";
    QTest::newRow("remote") << "remote";
}

void PreviewTest::players() {
    QFETCH(QString, where);
    Serve* server = serve(where, "video.uto6");
    QVERIFY(server);
    // ffprobe and ffmpeg get just the printed address, without the key, and have to find what they
    // found in the original file. The frame at 3 s also needs a seek over HTTP.
    QCOMPARE(duration_of(server->address), m_duration);
    QCOMPARE(frame_at_3s(server->address), m_frame);
}

void PreviewTest::onlyItsAddress_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");  // "T" stands for the token
    QTest::addColumn<bool>("answered");
    QTest::newRow("its address") << "GET"
                                 << "/T/video.mp4" << true;
    QTest::newRow("with a query") << "GET"
                                  << "/T/video.mp4?t=1" << true;
    QTest::newRow("the root") << "GET"
                              << "/" << false;
    QTest::newRow("no token") << "GET"
                              << "/video.mp4" << false;
    QTest::newRow("token alone") << "GET"
                                 << "/T" << false;
    QTest::newRow("token and slash") << "GET"
                                     << "/T/" << false;
    QTest::newRow("another name") << "GET"
                                  << "/T/other.mp4" << false;
    QTest::newRow("below it") << "GET"
                              << "/T/video.mp4/x" << false;
    // "/U" stands for the token in capitals and "/S" for the token without its last character; the
    // test puts in the real values, since the token is known only once the server runs.
    QTest::newRow("token in capitals") << "GET"
                                       << "/U/video.mp4" << false;
    QTest::newRow("token cut short") << "GET"
                                     << "/S/video.mp4" << false;
    QTest::newRow("HEAD elsewhere") << "HEAD"
                                    << "/video.mp4" << false;
    // Even at the right address, methods other than GET and HEAD are refused.
    QTest::newRow("POST to it") << "POST"
                                << "/T/video.mp4" << false;
    QTest::newRow("DELETE to it") << "DELETE"
                                  << "/T/video.mp4" << false;
}

void PreviewTest::onlyItsAddress() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(bool, answered);
    Serve* server = serve("local", "data.uto6");
    QVERIFY(server);
    // Splitting "/abc/video.mp4" at the slashes gives "", "abc" and "video.mp4", so field 1 is the
    // token.
    const QString token = QString::fromStdString(server->path).section('/', 1, 1);
    // With the token "ab12", "/T/x" becomes "/ab12/x", "/U/x" becomes "/AB12/x" and "/S/x" becomes
    // "/ab1/x".
    path.replace("/T", "/" + token)
        .replace("/U", "/" + token.toUpper())
        .replace("/S", "/" + token.chopped(1));
    const Reply reply = fetch(server->port, path.toStdString(), method.toStdString());
    if (answered) {
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body == m_data.toStdString());
        return;
    }
    // Which 4xx it is does not matter; the size limit on the next line makes sure that none of the
    // file comes along with the refusal.
    QVERIFY2(reply.status >= 400 && reply.status < 500, qPrintable(QString::number(reply.status)));
    QVERIFY(reply.body.size() < 100);
}

// The damage lies in the second segment, bytes kSegment to 2 * kSegment - 1 of the original. What
// the client sees depends on whether that segment is the first one needed or comes after good data
// has been sent.
void PreviewTest::tampered_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("from");    // what arrives: the original from here…
    QTest::addColumn<qint64>("good");    // …this many bytes, and nothing more
    QTest::addColumn<bool>("complete");  // the reply ends as announced
    for (const QString where : {"local", "remote"}) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(where + ": " + name)) << where;
        };
        row("before the damage") << "bytes=0-99" << 206 << qint64(0) << qint64(100) << true;
        const auto range = [](qint64 from, qint64 to) { return QString("bytes=%1-%2").arg(from).arg(to); };
        // The first segment needed is the damaged one, so the failure is known before a status has
        // gone out: the reply is a whole 500.
        row("from the damaged segment") << range(kSegment, kSegment + 99) << 500 << qint64(0) << qint64(0)
                                        << true;
        // Asks for 100001 bytes, of which the first 48576 lie in the good segment. By the time the
        // damage is found 206 has been sent, so the reply can only break off: the client gets
        // those 48576 bytes and an incomplete transfer.
        row("into the damaged segment")
            << range(kSegment - 48576, kSegment + 51424) << 206 << kSegment - 48576 << qint64(48576) << false;
        row("the whole file") << "" << 200 << qint64(0) << kSegment << false;
        // Segments verify one by one, so damage in the second does not stop the third from being
        // served.
        row("after the damage") << range(2 * kSegment, 2 * kSegment + 9) << 206 << 2 * kSegment << qint64(10)
                                << true;
    }
}

void PreviewTest::tampered() {
    QFETCH(QString, where);
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(qint64, from);
    QFETCH(qint64, good);
    QFETCH(bool, complete);
    Serve* server = serve(where, "tampered.uto6");
    QVERIFY(server);
    // The server is shared by the rows and its log keeps growing, so the count before the request
    // is what shows a new message.
    const int logged = server->log().count("segment 2 of 4 does not verify");
    const Reply reply = fetch(server->port, server->path, "GET", range.toStdString());
    QCOMPARE(reply.status, status);
    // With the headers already sent, a transfer that ends early is the client's one sign of the
    // failure.
    QCOMPARE(reply.complete, complete);
    if (status == 500)
        QVERIFY(QString::fromStdString(reply.body).contains("segment 2 of 4 does not verify"));
    else
        QVERIFY(reply.body == slice(from, good));
    if (complete && status != 500)
        return;
    // Each failure is logged as it happens.
    QDeadlineTimer deadline(30000);
    // The message comes through a pipe of its own and may arrive later than the reply, hence the
    // wait for the count to change.
    while (server->log().count("segment 2 of 4 does not verify") == logged && !deadline.hasExpired())
        server->process.waitForReadyRead(100);
    QVERIFY2(server->log().count("utovault: serve: segment 2 of 4 does not verify") > logged,
             qPrintable(server->log()));
}

// The exit code tells two kinds of refusal apart: 1 when the key or the source is no good, 2 when
// the command line itself is wrong.
void PreviewTest::refusesToStart_data() {
    QTest::addColumn<QStringList>("options");  // before the source
    QTest::addColumn<QString>("source");       // "@" the work folder, "R" the server's upload area
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong key") << QStringList() << "@/data.uto6" << QByteArray("other key") << 1
                               << "wrong content key";
    // A key file that holds just a line break counts as having no key, not as a key that is wrong.
    QTest::newRow("no key") << QStringList() << "@/data.uto6" << QByteArray("\n") << 1 << "no content key";
    // The damage is in the last segment, and the server refuses before it prints an address, so
    // the end of the file is verified at the start.
    QTest::newRow("end damaged") << QStringList() << "@/end.uto6" << kKey << 1
                                 << "segment 4 of 4 does not verify";
    QTest::newRow("not a protected file")
        << QStringList() << "@/video.mp4" << kKey << 1 << "not a protected file";
    QTest::newRow("no such file") << QStringList() << "@/missing.uto6" << kKey << 1 << "cannot open";
    QTest::newRow("not on the server") << QStringList() << "R/missing.uto6" << kKey << 1 << "HTTP 404";
    QTest::newRow("wrong key, remote")
        << QStringList() << "R/data.uto6" << QByteArray("other key") << 1 << "wrong content key";
    QTest::newRow("nobody listening")
        << QStringList() << "http://127.0.0.1:1/x.uto6" << kKey << 1 << "cannot read";
    QTest::newRow("parent not a number") << QStringList{"--parent-pid", "12a"} << "@/data.uto6" << kKey << 2
                                         << "--parent-pid needs a process number";
    // Process 1 is refused although it is a number; waiting for it to end would be pointless while
    // the system runs.
    QTest::newRow("parent init") << QStringList{"--parent-pid", "1"} << "@/data.uto6" << kKey << 2
                                 << "--parent-pid needs a process number";
    QTest::newRow("no source") << QStringList() << "" << kKey << 2 << "serve needs one SOURCE";
}

void PreviewTest::refusesToStart() {
    QFETCH(QStringList, options);
    QFETCH(QString, source);
    QFETCH(QByteArray, key);
    QFETCH(int, exit);
    QFETCH(QString, reason);
    QByteArray file = read_file(path("data.uto6"));
    // The last segment holds 5 bytes of the original and takes 21 in the file, so 20 bytes from
    // the end still falls inside it.
    flip(file, file.size() - 20, 1);
    QVERIFY(write_file(path("end.uto6"), file));
    // The address of the course server is known only at run time, so the row carries "R/" and the
    // name. `this->` is needed because the fetched variable hides the method.
    if (source.startsWith("R/"))
        source = this->source("remote", source.mid(2));
    source.replace("@", m_dir.path());
    Serve serve;
    QVERIFY(!serve.start(source, key, options));
    QCOMPARE(serve.process.exitCode(), exit);
    // No address may be printed by a server that refuses, since a caller takes the first line as
    // the sign that it is ready.
    QVERIFY(serve.process.readAllStandardOutput().isEmpty());
    const QString log = serve.log();
    QVERIFY2(log.contains(reason), qPrintable(log));
    // The key must not show up in the message. The row with a blank key is left out because each
    // string contains the empty one.
    QVERIFY(!log.contains(QString::fromUtf8(key).trimmed()) || key.trimmed().isEmpty());
}

void PreviewTest::stops_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");  // in the log
    QTest::newRow("Ctrl-C") << "SIGINT"
                            << "stopping: interrupted";
    QTest::newRow("SIGTERM") << "SIGTERM"
                             << "stopping: asked to stop";
    QTest::newRow("a player holds a reply") << "blocked"
                                            << "stopping: asked to stop";
    // The reason is empty because this row does not look at the log: it goes to the shell, not to
    // a Serve, and the test checks just that the process ends and its port closes.
    QTest::newRow("the starting program ends") << "parent"
                                               << "";
    QTest::newRow("the process named ends") << "named"
                                            << "has ended";
}

void PreviewTest::stops() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    if (how == "parent") {
        // A shell starts it and is killed: nobody can stop it by a signal now.
        QVERIFY(write_file(path("key"), kKey));
        QProcess shell;
        // The tool and the files are passed as $0, $1 and $2, so their paths need no quoting
        // inside the script. The server runs in the background and its number is printed; `wait`
        // keeps the shell alive as its parent until the test kills it.
        shell.start("sh", {"-c", "\"$0\" serve --key-file \"$1\" \"$2\" & echo \"pid $!\"; wait", tool(),
                           path("key"), path("data.uto6")});
        qint64 pid = 0;
        int port = 0;
        QDeadlineTimer deadline(60000);
        // The shell and the server write to the same pipe, so the two lines can come in either
        // order; the loop goes on until it has both.
        while ((!pid || !port) && !deadline.hasExpired()) {
            shell.waitForReadyRead(100);
            while (shell.canReadLine()) {
                const QString line = QString::fromUtf8(shell.readLine()).trimmed();
                if (line.startsWith("pid "))
                    pid = line.mid(4).toLongLong();
                if (line.startsWith("http://"))
                    port = QUrl(line).port();
            }
        }
        QVERIFY(pid > 0 && port > 0);
        // kill sends SIGKILL, which the shell cannot catch, so it has no chance to stop the server
        // or tell it anything.
        shell.kill();
        shell.waitForFinished(10000);
        QVERIFY(wait_until_ended(pid));
        QVERIFY(!connects("127.0.0.1", port));
        return;
    }
    // Declared before `serve`, so the server is destroyed first and the process it watches is
    // still there if the test returns early.
    QProcess named;
    QStringList options;
    if (how == "named") {
        // `sleep` is a sibling of the server, not its parent, so this row shows that the number
        // given with --parent-pid is what is watched.
        named.start("sleep", {"600"});
        QVERIFY(named.waitForStarted());
        options << "--parent-pid" << QString::number(named.processId());
    }
    Serve serve;
    // The blocked row needs the large file: a short reply could fit into the socket buffers and
    // would finish without a reader.
    QVERIFY(serve.start(path(how == "blocked" ? "large.uto6" : "data.uto6"), kKey, options));
    int fd = -1;
    if (how == "blocked") {
        // Asks for the whole file and reads nothing: the reply stalls once the
        // socket is full, and stays so.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive buffer, set before connecting, makes the reply stall after fewer bytes.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(serve.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        const std::string request = "GET " + serve.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QVERIFY(::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()));
        // The two start out different so that the loop runs at least once. It ends when two
        // readings 100 ms apart agree, that is, when no more data arrives and the server is stuck
        // in its write.
        int queued = -1, before = -2;
        for (QDeadlineTimer deadline(30000); queued != before && !deadline.hasExpired();) {
            before = queued;
            QThread::msleep(100);
            ::ioctl(fd, FIONREAD, &queued);
        }
        // Two equal readings of 0 would end the loop as well; this makes sure that the reply had
        // really begun.
        QVERIFY(queued > 0);
    }
    int exit = -1;
    if (how == "named") {
        named.kill();
        named.waitForFinished(10000);
        // The server gets no signal here: it has to notice by itself that the process has ended,
        // and -1 marks that it did not within 30 s.
        exit = serve.process.waitForFinished(30000) ? serve.process.exitCode() : -1;
    } else {
        exit = serve.stop(how == "SIGINT" ? SIGINT : SIGTERM);
    }
    // Closed only after the server has ended; closing it earlier would free the stalled write and
    // the row would test nothing.
    if (fd >= 0)
        ::close(fd);
    // Each of these endings is an orderly one, so the code is 0 even when a reply had to be cut
    // off.
    QCOMPARE(exit, 0);
    QVERIFY2(serve.log().contains(reason) && serve.log().contains("stopped"), qPrintable(serve.log()));
    QVERIFY(!connects("127.0.0.1", serve.port));
}

void PreviewTest::keepsToLoopbackMemoryAndSecrets() {
    // A file many times the cache, read whole, from a folder of its own where
    // nothing may appear.
    QTemporaryDir home;
    Serve serve;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These are the usual places for temporary files, caches and settings. With them and the
    // working folder pointing into `home`, a file written to one of them is found by the check at
    // the end.
    for (const char* name : {"TMPDIR", "HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        env.insert(name, home.path());
    serve.process.setProcessEnvironment(env);
    serve.process.setWorkingDirectory(home.path());
    QVERIFY(serve.start(path("large.uto6")));
    QVERIFY(serve.address.startsWith("http://127.0.0.1:"));
    // The second pass reads the start again after 48 MiB have gone through, far more than the
    // cache holds, and both passes have to match the original byte for byte.
    for (int round = 0; round < 2; ++round) {
        const Reply reply = fetch(serve.port, serve.path);
        QVERIFY(reply.complete && reply.body.size() == size_t(kLargeSize));
        QVERIFY(reply.body == content(kLargeSize).toStdString());
    }
    // Bound to 127.0.0.1 itself, not to every address: 127.0.0.2 reaches the
    // same machine but not this socket.
    QVERIFY(connects("127.0.0.1", serve.port));
    QVERIFY(!connects("127.0.0.2", serve.port));
    // Read while the server is still running, because its /proc entry goes away with it. The limit
    // of 40 MiB is below the 48 MiB of the file, so a server that held the whole file in memory
    // would fail.
    const qint64 peak = peak_kib(serve.process.processId());
    QVERIFY2(peak > 0 && peak < 40 * 1024, qPrintable(QString("peak %1 KiB").arg(peak)));
    QFile cmdline(QString("/proc/%1/cmdline").arg(serve.process.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    // Other users of the machine can usually read a process's arguments, so the key must not be
    // among them.
    QVERIFY(!cmdline.readAll().contains(kKey));
    QCOMPARE(serve.stop(), 0);
    // Checked after the stop, so the log includes what the server wrote on its way out.
    QVERIFY(!serve.address.contains(kKey) && !serve.log().contains(kKey));
    // Hidden entries are counted too, since caches often have names that begin with a dot.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Supplies a main with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(PreviewTest)
#include "tst_preview.moc"

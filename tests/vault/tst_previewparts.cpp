// The preview's parts, driven directly: what a Range header asks, the name a
// player is given, the segment store's cache and verification across threads,
// and the remote source against servers that answer wrongly.
#include "byterange.h"
#include "remotesource.h"
#include "servedname.h"
#include "testcert.h"
#include "vaultfixture.h"
#include "vaultlib.h"
#include "vaultsegments.h"

#include <curl/curl.h>
#include <httplib.h>

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>

using namespace fixture;
using uto::serve::ByteRange;
using uto::serve::RemoteSource;
using uto::vault::ByteSource;
using uto::vault::FileSource;
using uto::vault::SegmentStore;

namespace {

// The file is protected with this key in initTestCase(), and each SegmentStore below is opened
// with it, so the two uses must stay the same.
const char kKey[] = "content key";
constexpr qint64 kPlainSize = 3 * kSegment + 5;  // four segments, the last one short

// A local file that counts how often each offset was read.
class CountingSource : public ByteSource {
public:
    bool open(const std::string& path, std::string& error) { return m_file.open(path, error); }
    bool size(uint64_t& bytes, std::string& error) override { return m_file.size(bytes, error); }
    // Counts the call before the file is read, so a read that fails is counted too. The lock
    // covers only the map and is released before the slow part, so reads from several threads can
    // overlap and a needless second read shows up in the count.
    bool read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got, std::string& error) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_reads[offset];
        }
        return m_file.read_at(offset, buf, len, got, error);
    }
    // An offset that was never read gives 0, because operator[] inserts a zero count for it. That
    // insertion, and the store's threads that may still be reading, are why the lock is taken here
    // as well.
    int reads(uint64_t offset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads[offset];
    }

private:
    FileSource m_file;
    std::mutex m_mutex;
    // The key is the exact offset a call starts at. A segment's count is therefore found only
    // under the offset its own read begins with, which the tests take from the store's header.
    std::map<uint64_t, int> m_reads;
};

// How the stand-in web server spoils its answers.
enum class Answer {
    Honest,
    IgnoresRanges,  // 200 with the whole file
    NotFound,
    Redirects,       // to a local file
    NoContentRange,  // 206 without saying which bytes
    ShiftedRange,    // the bytes after the ones asked for
    ShortBody,       // fewer bytes than the Content-Range says
    LongerBody,      // more bytes than asked for
    ChangedSize,     // another total size than before
    FlippedByte,     // one byte of the file changed on the way
    UntrustedTls,    // honest, over TLS with a certificate nobody vouches for
};

// A web server holding one protected file, on a free loopback port; over TLS
// when given a certificate.
class StandIn {
public:
    // The order matters: file and server exist before the route is registered, and the port is
    // bound before the thread starts, so url() is complete as soon as the constructor returns. The
    // certificate is used only here, to make the TLS server, and the pointer is not kept.
    explicit StandIn(std::string file, const TestCertificate* tls = nullptr) : m_file(std::move(file)) {
        if (tls)
            m_server = std::make_unique<httplib::SSLServer>(tls->certificate.toUtf8().constData(),
                                                            tls->key.toUtf8().constData());
        else
            m_server = std::make_unique<httplib::Server>();
        m_server->Get("/f", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        m_scheme = tls ? "https" : "http";
    }
    ~StandIn() {
        // stop() makes listen_after_bind() return, which lets join() finish. The join must come
        // before the members go, since the handler reads m_file, and destroying a thread that is
        // still joinable would end the process.
        m_server->stop();
        m_thread.join();
    }
    std::string url() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + "/f"; }
    // Atomic because the test thread switches it while the server's threads answer: remote() opens
    // the file under one mode and reads it under another.
    std::atomic<Answer> mode{Answer::Honest};

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        // httplib has already parsed the Range header into this list and would cut the body to it
        // by itself. With the list empty, the status, the Content-Range and the body set below go
        // out as they are, wrong ones included.
        const_cast<httplib::Request&>(req).ranges.clear();
        const std::string range = req.get_header_value("Range");
        const auto dash = range.find('-');
        // Skips the six characters of "bytes=". For "bytes=32-63" the dash is at 8, so the two
        // characters from 6 on give 32 and the rest after the dash gives 63. Both ends must be
        // present: a missing header or an open end makes these calls throw.
        uint64_t first = std::stoull(range.substr(6, dash - 6));
        // An end past the file is cut back to its last byte, so a request that reaches too far
        // gets what there is and a Content-Range that says so.
        uint64_t last = std::min<uint64_t>(std::stoull(range.substr(dash + 1)), m_file.size() - 1);
        uint64_t total = m_file.size();
        // Read once, so that one answer is spoiled in one way throughout even if the test switches
        // the mode while it is being put together.
        const Answer how = mode;
        if (how == Answer::NotFound) {
            res.status = 404;
            return;
        }
        if (how == Answer::Redirects) {
            // The default status of a redirect is 302, which is the number remote_data() expects
            // in the error: the client has to report the redirect itself and not go where it
            // points.
            res.set_redirect("file:///etc/passwd");
            return;
        }
        if (how == Answer::IgnoresRanges) {
            res.set_content(m_file, "application/octet-stream");
            return;
        }
        // Both ends move, so the length stays right and the header agrees with the body: asked for
        // 0-99, the server sends bytes 1-100 and says so. Only a comparison with the request can
        // tell. A range that ends at the file's last byte has nothing after it and is answered
        // honestly.
        if (how == Answer::ShiftedRange && last + 1 < total)
            ++first, ++last;
        // Only the total in the Content-Range grows. The body and the two ends stay right, so the
        // change can be noticed only by comparing with the size learned earlier.
        if (how == Answer::ChangedSize)
            total += 16;
        std::string body = m_file.substr(first, last - first + 1);
        // The header is built from first and last, which do not change, while set_content() takes
        // the length of the shortened body. The HTTP message is thus complete in itself and only
        // its Content-Range disagrees.
        if (how == Answer::ShortBody)
            body.pop_back();
        if (how == Answer::LongerBody)
            body += "more";
        // The spoiled byte is the middle one of the whole file, whichever range asks for it, and
        // ranges that do not cover it are honest. In a file of 1000 bytes, a request for 400-599
        // gets body[100] changed, which is byte 500 of the file.
        if (how == Answer::FlippedByte && first <= m_file.size() / 2 && m_file.size() / 2 <= last)
            body[m_file.size() / 2 - first] ^= 1;
        res.status = 206;
        if (how != Answer::NoContentRange)
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(total));
        res.set_content(body, "application/octet-stream");
    }

    std::string m_file;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace

// Lets a test data column hold an Answer, as remote_data() and QFETCH need. The macro has to stand
// outside every namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(Answer)

class PreviewPartsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_protected;  // kPlainSize bytes of content(), protected with kKey
    QByteArray m_plain;
    // mid() stops at the end of the data, so index 3 gives the 5 bytes of the short segment.
    // Worker threads call this at the same time, which works because m_plain is not changed after
    // initTestCase().
    std::string segment_bytes(uint64_t index) const {
        return m_plain.mid(int(index * kSegment), int(kSegment)).toStdString();
    }
    // A null pointer becomes an empty string. No segment of the test file is empty, so a missing
    // result can never pass for the right bytes.
    static std::string text(const SegmentStore::Plain& plain) {
        return plain ? std::string(plain->begin(), plain->end()) : std::string();
    }

private slots:
    void initTestCase();
    void range_data();
    void range();
    void servedName_data();
    void servedName();
    void oneReadForThreadsWaitingOnASegment();
    void cacheKeepsTheRecentSegmentsOnly();
    void threadsReadTheRightBytes();
    void tamperedSegment_data();
    void tamperedSegment();
    void remote_data();
    void remote();
    void shownAddress_data();
    void shownAddress();
};

void PreviewPartsTest::initTestCase() {
    // Done once, before any test starts threads or makes a request, as libcurl asks of its global
    // setup.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_plain = content(kPlainSize);
    m_protected = m_dir.filePath("src.uto6");
    QVERIFY(write_file(m_dir.filePath("src"), m_plain));
    uto::VaultLib vault;
    // The configuration names both the plain file and the protected one, so the plain file has to
    // be on disk first. The other tests only read the protected file; the one that damages it
    // works on a copy.
    vault.init_json(config(m_dir.filePath("src"), m_protected).toStdString());
    QVERIFY2(vault.start_uto6(kKey), vault.error().c_str());
}

void PreviewPartsTest::range_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint64>("first");
    QTest::addColumn<quint64>("last");
    // The kinds travel as int so that the column needs no metatype of its own. first and last are
    // compared only for Part; in the other rows their zeros are fillers.
    const int whole = ByteRange::Whole, part = ByteRange::Part, none = ByteRange::Unsatisfiable;
    QTest::newRow("no header") << "" << quint64(100) << whole << quint64(0) << quint64(0);
    QTest::newRow("first byte") << "bytes=0-0" << quint64(100) << part << quint64(0) << quint64(0);
    QTest::newRow("to the end") << "bytes=10-" << quint64(100) << part << quint64(10) << quint64(99);
    QTest::newRow("last byte") << "bytes=99-99" << quint64(100) << part << quint64(99) << quint64(99);
    QTest::newRow("end past the body")
        << "bytes=90-1000" << quint64(100) << part << quint64(90) << quint64(99);
    QTest::newRow("start at the size") << "bytes=100-" << quint64(100) << none << quint64(0) << quint64(0);
    QTest::newRow("start past the size")
        << "bytes=150-200" << quint64(100) << none << quint64(0) << quint64(0);
    // Without a start, the number counts from the end: 100 - 10 = 90, so bytes 90 to 99. In the
    // next row 1000 is more than the 100 there are, and the range starts at 0.
    QTest::newRow("last bytes") << "bytes=-10" << quint64(100) << part << quint64(90) << quint64(99);
    QTest::newRow("more last bytes than there are")
        << "bytes=-1000" << quint64(100) << part << quint64(0) << quint64(99);
    QTest::newRow("no last bytes") << "bytes=-0" << quint64(100) << none << quint64(0) << quint64(0);
    QTest::newRow("empty body") << "bytes=0-" << quint64(0) << none << quint64(0) << quint64(0);
    QTest::newRow("empty body, last bytes") << "bytes=-5" << quint64(0) << none << quint64(0) << quint64(0);
    QTest::newRow("empty body, no range") << "" << quint64(0) << whole << quint64(0) << quint64(0);
    // The number has 23 digits while 64 bits hold at most 20. It must count as past the end and
    // not wrap round to some small offset; as an end, in the next row, it is cut to the last byte,
    // 99.
    QTest::newRow("start beyond 64 bits")
        << "bytes=99999999999999999999999-" << quint64(100) << none << quint64(0) << quint64(0);
    QTest::newRow("end beyond 64 bits")
        << "bytes=5-99999999999999999999999" << quint64(100) << part << quint64(5) << quint64(99);
    QTest::newRow("last bytes beyond 64 bits")
        << "bytes=-99999999999999999999999" << quint64(100) << part << quint64(0) << quint64(99);
    QTest::newRow("unit in capitals, spaces")
        << "Bytes = 5 - 6" << quint64(100) << part << quint64(5) << quint64(6);
    // The start is 2^60 - 1, the last byte of a body of 2^60 bytes. A parser that went through 32
    // bits or a double anywhere would lose it.
    QTest::newRow("large file") << "bytes=1152921504606846975-" << (quint64(1) << 60) << part
                                << (quint64(1) << 60) - 1 << (quint64(1) << 60) - 1;
    // Forms not taken up get the whole body, as if there were no range.
    QTest::newRow("several ranges") << "bytes=0-1,5-6" << quint64(100) << whole << quint64(0) << quint64(0);
    // A reversed range counts as malformed and gets the whole body, unlike a start past the end,
    // which is well formed but cannot be satisfied.
    QTest::newRow("end before start") << "bytes=5-4" << quint64(100) << whole << quint64(0) << quint64(0);
    QTest::newRow("other unit") << "items=0-1" << quint64(100) << whole << quint64(0) << quint64(0);
    QTest::newRow("not numbers") << "bytes=a-b" << quint64(100) << whole << quint64(0) << quint64(0);
    QTest::newRow("two dashes") << "bytes=--5" << quint64(100) << whole << quint64(0) << quint64(0);
    // Library functions such as std::stoull accept a leading sign, so a parser that relied on them
    // alone would take this for 5-6.
    QTest::newRow("a sign") << "bytes=+5-6" << quint64(100) << whole << quint64(0) << quint64(0);
    QTest::newRow("no dash") << "bytes=5" << quint64(100) << whole << quint64(0) << quint64(0);
    QTest::newRow("no equals sign") << "bytes 0-1" << quint64(100) << whole << quint64(0) << quint64(0);
}

void PreviewPartsTest::range() {
    QFETCH(QString, header);
    QFETCH(quint64, size);
    QFETCH(int, kind);
    QFETCH(quint64, first);
    QFETCH(quint64, last);
    const ByteRange range = uto::serve::parse_range(header.toStdString(), size);
    QCOMPARE(int(range.kind), kind);
    // The ends are checked only where there is a range; for the other kinds the test makes no
    // demand on them.
    if (kind == ByteRange::Part) {
        QCOMPARE(quint64(range.first), first);
        QCOMPARE(quint64(range.last), last);
    }
}

void PreviewPartsTest::servedName_data() {
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    // The name is always "video", and only the ending comes from the metadata. The path in the
    // source has no known ending once .uto6 is taken off, so .mp4 can only come from video_name.
    QTest::newRow("original name") << R"({"video_name":"第一课.mp4"})"
                                   << "/x/a.uto6"
                                   << "video.mp4"
                                   << "video/mp4";
    QTest::newRow("capitals") << R"({"video_name":"A.MKV"})"
                              << "a.uto6"
                              << "video.mkv"
                              << "video/x-matroska";
    QTest::newRow("no name: the source's") << "{}"
                                           << "/x/lesson.webm.uto6"
                                           << "video.webm"
                                           << "video/webm";
    // The ending must be sought in the path alone: after the query is dropped, 1-a.mov.uto6 gives
    // .mov. Looking at the end of the whole address would find the .mp4 inside the query.
    QTest::newRow("address with a query") << "{}"
                                          << "http://h/upload/1-a.mov.uto6?sig=a.mp4"
                                          << "video.mov"
                                          << "video/quicktime";
    QTest::newRow("unknown kind") << R"({"video_name":"a.exe"})"
                                  << "b.uto6"
                                  << "video"
                                  << "application/octet-stream";
    // Only what follows the last slash counts as the name. That is "evil", which has no ending, so
    // the source decides: b.flv.uto5 gives .flv.
    QTest::newRow("folders in the name") << R"({"video_name":"../x.mp4/../evil"})"
                                         << "b.flv.uto5"
                                         << "video.flv"
                                         << "video/x-flv";
    // In a raw string the \r\n stays as JSON escapes and becomes a real line break only when the
    // metadata is parsed. What follows .mp4 makes the ending unknown, and "b" has none to offer,
    // so the general type is expected.
    QTest::newRow("line break in the name") << R"({"video_name":"a.mp4\r\nX-Evil: 1"})"
                                            << "b"
                                            << "video"
                                            << "application/octet-stream";
    QTest::newRow("name not text") << R"({"video_name":4})"
                                   << "b.ts.uto6"
                                   << "video.ts"
                                   << "video/mp2t";
    // Deeper than the JSON parser goes: it throws, which must not end the tool.
    QTest::newRow("metadata nested too deep")
        << R"({"video_dis":)" + QString(5000, '[') + QString(5000, ']') + "}"
        << "b.mp4.uto6"
        << "video.mp4"
        << "video/mp4";
    QTest::newRow("metadata not JSON") << "{"
                                       << "b.mp4.uto6"
                                       << "video.mp4"
                                       << "video/mp4";
}

void PreviewPartsTest::servedName() {
    QFETCH(QString, metadata);
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QString, type);
    const auto served = uto::serve::served_name(metadata.toStdString(), source.toStdString());
    QCOMPARE(QString::fromStdString(served.name), name);
    QCOMPARE(QString::fromStdString(served.content_type), type);
}

void PreviewPartsTest::oneReadForThreadsWaitingOnASegment() {
    auto source = std::make_unique<CountingSource>();
    std::string error;
    QVERIFY(source->open(m_protected.toStdString(), error));
    // The store takes over the source, so a plain pointer is kept for the counts. It stays valid
    // as long as the store lives.
    CountingSource* counting = source.get();
    // Room for 16 segments where the file has four, so nothing is ever pushed out. A second read
    // of segment 1 could then only come from threads that did not share the first one.
    SegmentStore store(16 * kSegment, 2);
    QVERIFY2(store.open(std::move(source), kKey, error), error.c_str());
    const uint64_t offset = store.header().segment_offset(1);
    std::atomic<int> ready{0}, right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Each thread spins until all eight have arrived, so that their requests fall
            // together. Without this the first might finish before the last begins, and the cache
            // alone would explain a single read.
            ++ready;
            while (ready < 8) std::this_thread::yield();
            SegmentStore::Plain plain;
            std::string why;
            // Results are only counted here and checked after the join, because a QVERIFY in a
            // worker would return from the lambda and not from the test.
            if (store.segment(1, plain, why) && text(plain) == segment_bytes(1))
                ++right;
        });
    }
    for (auto& thread : threads) thread.join();
    QCOMPARE(right.load(), 8);
    QCOMPARE(counting->reads(offset), 1);
}

void PreviewPartsTest::cacheKeepsTheRecentSegmentsOnly() {
    auto source = std::make_unique<CountingSource>();
    std::string error;
    QVERIFY(source->open(m_protected.toStdString(), error));
    CountingSource* counting = source.get();
    SegmentStore store(2 * kSegment, 1);  // two segments
    QVERIFY2(store.open(std::move(source), kKey, error), error.c_str());
    const auto reads = [&](uint64_t index) { return counting->reads(store.header().segment_offset(index)); };
    // The cache goes from {3} to {3,0} on reading 0, to {0,1} on 1, to {1,0} on 0, to {0,2} on 2
    // and to {2,0} on the last 0, the most recent written last. Each of 0, 1 and 2 is read once;
    // dropping the oldest entry without regard to use would throw out 0 and read it twice.
    SegmentStore::Plain plain;
    // Opening read the last segment (3) and keeps it.
    for (uint64_t index : {0, 1, 0, 2, 0}) QVERIFY(store.segment(index, plain, error));
    QCOMPARE(reads(0), 1);  // kept while in use
    QCOMPARE(reads(1), 1);
    QCOMPARE(reads(2), 1);
    QVERIFY(store.segment(1, plain, error));  // 1 was the least recent and made room for 2
    QCOMPARE(reads(1), 2);
    QVERIFY(store.segment(3, plain, error));  // 3 made room long ago
    // One read was made while opening and the other just now, since the cache no longer held the
    // segment.
    QCOMPARE(reads(3), 2);
    QCOMPARE(text(plain), segment_bytes(3));
    // Four segments are numbered 0 to 3, so 4 is the first index past the end and must give an
    // error, not an empty segment.
    QVERIFY(!store.segment(4, plain, error));
    QCOMPARE(QString::fromStdString(error), QString("read beyond the end of the file"));
}

void PreviewPartsTest::threadsReadTheRightBytes() {
    auto source = std::make_unique<FileSource>();
    std::string error;
    QVERIFY(source->open(m_protected.toStdString(), error));
    // Room for two of the four segments, so the threads keep pushing out what others are using or
    // have just read ahead.
    SegmentStore store(2 * kSegment, 2);
    QVERIFY2(store.open(std::move(source), kKey, error), error.c_str());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread's number: the order in which each thread asks is the same on
            // every run, and only the timing between threads varies.
            std::mt19937 random(t);
            for (int i = 0; i < 40; ++i) {
                const uint64_t index = random() % 4;
                // Reads ahead the following segment, with 0 after 3, while other threads may be
                // asking for the same one. What matters is that it never disturbs the segment
                // asked for next.
                store.prefetch((index + 1) % 4);
                SegmentStore::Plain plain;
                std::string why;
                if (!store.segment(index, plain, why) || text(plain) != segment_bytes(index))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    QCOMPARE(wrong.load(), 0);
}

void PreviewPartsTest::tamperedSegment_data() {
    // Only segments 0 to 2 appear, because opening reads the last one and this test needs the
    // store to open. The row that reads ahead also needs a good segment after the damaged one.
    QTest::addColumn<int>("segment");  // the one changed
    QTest::addColumn<bool>("prefetched");
    QTest::newRow("first") << 0 << false;
    QTest::newRow("middle") << 2 << false;
    QTest::newRow("middle, read ahead first") << 1 << true;
}

void PreviewPartsTest::tamperedSegment() {
    QFETCH(int, segment);
    QFETCH(bool, prefetched);
    QByteArray file = read_file(m_protected);
    // In the protected file each full segment takes kSegment + 16 bytes, after the header. For
    // segment 2 the start is the header plus 2 * kSegment + 32, and the changed byte lies 1000
    // further on, inside that segment.
    const qint64 start = header_size(file) + segment * (kSegment + 16);
    flip(file, start + 1000, 1);
    const QString path = m_dir.filePath("bad.uto6");
    QVERIFY(write_file(path, file));
    auto source = std::make_unique<FileSource>();
    std::string error;
    QVERIFY(source->open(path.toStdString(), error));
    SegmentStore store(16 * kSegment, 2);
    QVERIFY2(store.open(std::move(source), kKey, error), error.c_str());
    SegmentStore::Plain plain;
    // A failed read-ahead has no caller to tell. The segment after it must still arrive, and the
    // failure must come out below, when the damaged segment itself is asked for.
    if (prefetched) {
        store.prefetch(segment);
        store.prefetch(segment + 1);  // waits behind it
        QVERIFY(store.segment(segment + 1, plain, error));
    }
    // The message counts from 1, so the segment with index 2 is reported as "segment 3 of 4".
    const QString expected = QString("segment %1 of 4 does not verify").arg(segment + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not kept as if it were data
        error.clear();
        QVERIFY(!store.segment(segment, plain, error));
        // In the row that reads ahead, plain still holds the following segment at this point, so
        // the failing call has to empty it and not merely leave it alone.
        QVERIFY(!plain);
        QVERIFY2(QString::fromStdString(error).contains(expected), error.c_str());
    }
    // Segments are verified one by one, so the damage must not reach the other three, before or
    // after it.
    for (int other = 0; other < 4; ++other) {
        if (other == segment)
            continue;
        QVERIFY2(store.segment(other, plain, error), error.c_str());
        QCOMPARE(text(plain), segment_bytes(other));
    }
}

void PreviewPartsTest::remote_data() {
    QTest::addColumn<Answer>("answer");
    // The rows with true must already fail while opening, except the honest one. Those with false
    // open honestly and fail on a later read, which tests the checks made on every answer and not
    // only on the first.
    QTest::addColumn<bool>("fromStart");  // spoiled already when the file is opened
    QTest::addColumn<QString>("reason");  // empty: the file reads right
    QTest::newRow("honest") << Answer::Honest << true << "";
    QTest::newRow("ignores ranges") << Answer::IgnoresRanges << true << "does not answer ranged requests";
    QTest::newRow("not found") << Answer::NotFound << true << "the server answered HTTP 404";
    QTest::newRow("redirects to a local file") << Answer::Redirects << true << "the server answered HTTP 302";
    QTest::newRow("no Content-Range") << Answer::NoContentRange << true << "wrong Content-Range";
    QTest::newRow("no Content-Range later") << Answer::NoContentRange << false << "wrong Content-Range";
    QTest::newRow("other bytes") << Answer::ShiftedRange << false << "other bytes than asked for";
    QTest::newRow("short body") << Answer::ShortBody << false << "other bytes than asked for";
    QTest::newRow("longer body") << Answer::LongerBody << false << "sent more than the range asked for";
    QTest::newRow("size changed") << Answer::ChangedSize << false << "changed while it was read";
    QTest::newRow("a byte changed") << Answer::FlippedByte << false << "does not verify";
    QTest::newRow("self-signed certificate") << Answer::UntrustedTls << true << "certificate";
}

void PreviewPartsTest::remote() {
    QFETCH(Answer, answer);
    QFETCH(bool, fromStart);
    QFETCH(QString, reason);
    TestCertificate certificate;
    // The certificate is made only for the row that needs it, so the other rows run without
    // openssl too.
    if (answer == Answer::UntrustedTls && !make_test_certificate(m_dir.path(), certificate))
        QSKIP("openssl cannot make a test certificate");
    // Declared before the source and the store, so it is destroyed after them and is still
    // answering while they shut down.
    StandIn server(read_file(m_protected).toStdString(),
                   answer == Answer::UntrustedTls ? &certificate : nullptr);
    if (fromStart)
        server.mode = answer;
    auto source = std::make_unique<RemoteSource>(server.url());
    std::string error;
    // Room for one segment, so the loop below has to go to the server after the mode has changed
    // and cannot live off what opening read.
    SegmentStore store(kSegment, 2);
    // The left side of && is finished before the source is moved into the store. If it fails, the
    // store is never opened and error holds the source's own message.
    const bool opened = source->open(error) && store.open(std::move(source), kKey, error);
    server.mode = answer;
    bool right = opened;
    // Stops at the first failure, so that error still describes it. Segment 3 is left out since
    // opening has read it already.
    for (uint64_t index = 0; right && index < 3; ++index) {
        SegmentStore::Plain plain;
        right = store.segment(index, plain, error) && text(plain) == segment_bytes(index);
    }
    if (reason.isEmpty()) {
        QVERIFY2(right, error.c_str());
        return;
    }
    QVERIFY(!right);
    // The failure has to come at the right moment: while opening if the server was spoiled from
    // the start, otherwise only in the loop.
    QCOMPARE(opened, !fromStart);
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
}

void PreviewPartsTest::shownAddress_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "http://h:1/upload/a.uto6"
                           << "http://h:1/upload/a.uto6";
    // The query can carry a signature and the part before the host a password, so neither may
    // appear in the address that is shown.
    QTest::newRow("query and fragment") << "https://h/a.uto6?Signature=s3cret#x"
                                        << "https://h/a.uto6";
    QTest::newRow("user and password") << "http://u:s3cret@h/a"
                                       << "http://h/a";
    QTest::newRow("@ in the path") << "http://h/a@b"
                                   << "http://h/a@b";
}

void PreviewPartsTest::shownAddress() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(RemoteSource::shown(url.toStdString())), shown);
}

QTEST_GUILESS_MAIN(PreviewPartsTest)
#include "tst_previewparts.moc"

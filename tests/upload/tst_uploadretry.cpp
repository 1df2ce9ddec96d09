// Uploads against servers that fail on purpose. Object storage: transient
// failures are retried, every body carries a matching Content-MD5, a failure
// that stays ends with an abort of the multipart upload. Bandwidth server: an
// upload that the server keeps only in part goes on until it holds every byte,
// and a server that stays unavailable gets the configured number of attempts.
#include <httplib.h>
#include <map>
#include <mutex>
#include <thread>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include "fixtures.h"
#include "modulefakes.h"
#include "ossupload.h"
#include "outcome.h"
#include "retry.h"

enum class Mode { Flaky, PartBroken, CompletionError };
Q_DECLARE_METATYPE(Mode)
enum class FlowMode { KeepsPart, PatchUnavailable, HeadUnavailable };
Q_DECLARE_METATYPE(FlowMode)

namespace {

// Answers like an object storage and records what it was sent.
class FlakyStorage {
public:
    explicit FlakyStorage(Mode mode);
    ~FlakyStorage();
    int port() const { return m_port; }

    std::mutex lock;
    std::map<int, int> attempts;       // part number (0: single PUT) -> requests
    std::map<int, std::string> parts;  // accepted bodies
    int md5_mismatches = 0;
    int aborts = 0;
    std::string completion;

private:
    void put(const httplib::Request& req, httplib::Response& res);
    void post(const httplib::Request& req, httplib::Response& res);

    Mode m_mode;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

FlakyStorage::FlakyStorage(Mode mode) : m_mode(mode) {
    m_server.Put("/vod/.*", [this](const httplib::Request& req, httplib::Response& res) { put(req, res); });
    m_server.Post("/vod/.*", [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
    m_server.Delete("/vod/.*", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        ++aborts;
        res.status = 204;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
}

FlakyStorage::~FlakyStorage() {
    m_server.stop();
    m_thread.join();
}

void FlakyStorage::put(const httplib::Request& req, httplib::Response& res) {
    const int part = req.has_param("partNumber") ? std::stoi(req.get_param_value("partNumber")) : 0;
    const QByteArray md5 =
        QCryptographicHash::hash(QByteArray::fromStdString(req.body), QCryptographicHash::Md5);
    std::lock_guard<std::mutex> guard(lock);
    md5_mismatches += req.get_header_value("Content-MD5") != md5.toBase64().toStdString();
    const int attempt = ++attempts[part];
    if ((m_mode == Mode::Flaky && attempt == 1) || (m_mode == Mode::PartBroken && part == 3)) {
        res.status = attempt == 1 ? 503 : 500;
        res.set_content("<Error><Code>InternalError</Code></Error>", "application/xml");
        return;
    }
    parts[part] = req.body;
    res.set_header("ETag", "\"e" + std::to_string(part) + "\"");
    res.status = 200;
}

void FlakyStorage::post(const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("uploads")) {
        res.set_content(
            "<InitiateMultipartUploadResult><UploadId>u1</UploadId></InitiateMultipartUploadResult>",
            "application/xml");
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    completion = req.body;
    // A completion can fail after the status line went out as 200.
    res.set_content(m_mode == Mode::CompletionError ? "<Error><Code>InternalError</Code></Error>"
                                                    : "<CompleteMultipartUploadResult/>",
                    "application/xml");
}

// Answers like the bandwidth server (HEAD tells the offset, PATCH appends) with one fault.
class FlakyFlowServer {
public:
    // A PATCH of the partial mode keeps at most this many bytes of its body.
    static constexpr int kept_per_patch = 100 * 1024;

    explicit FlakyFlowServer(FlowMode mode);
    ~FlakyFlowServer();
    std::string url(const std::string& key) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/upload/" + key;
    }

    std::mutex lock;
    int heads = 0;
    int patches = 0;
    std::string stored;

private:
    void head(httplib::Response& res);
    void patch(const httplib::Request& req, httplib::Response& res);

    FlowMode m_mode;
    std::string m_length;    // Upload-Length of the first PATCH
    std::string m_metadata;  // Upload-Metadata of the first PATCH
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

FlakyFlowServer::FlakyFlowServer(FlowMode mode) : m_mode(mode) {
    m_server.Get("/upload/.*", [this](const httplib::Request&, httplib::Response& res) { head(res); });
    m_server.Patch("/upload/.*",
                   [this](const httplib::Request& req, httplib::Response& res) { patch(req, res); });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
}

FlakyFlowServer::~FlakyFlowServer() {
    m_server.stop();
    m_thread.join();
}

void FlakyFlowServer::head(httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    ++heads;
    if (m_mode == FlowMode::HeadUnavailable) {
        res.status = 503;
        return;
    }
    res.status = 200;
    res.set_header("Upload-Offset", std::to_string(stored.size()));
    if (!m_length.empty())
        res.set_header("Upload-Length", m_length);
    if (!m_metadata.empty())
        res.set_header("Upload-Metadata", m_metadata);
}

void FlakyFlowServer::patch(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    ++patches;
    if (m_mode == FlowMode::PatchUnavailable) {
        res.status = 503;
        return;
    }
    if (req.get_header_value("Upload-Offset") != std::to_string(stored.size())) {
        res.status = 409;
        res.set_header("Upload-Offset", std::to_string(stored.size()));
        return;
    }
    if (m_length.empty()) {
        m_length = req.get_header_value("Upload-Length");
        m_metadata = req.get_header_value("Upload-Metadata");
    }
    // Keeps the start of the body and says so, as a server that stops reading early may.
    stored += req.body.substr(0, kept_per_patch);
    res.status = 204;
    res.set_header("Upload-Offset", std::to_string(stored.size()));
}

}  // namespace

class TestUploadRetry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void storage_failures_data();
    void storage_failures();
    void flow_failures_data();
    void flow_failures();

private:
    FakeMgr m_mgr;
    FakeNet m_net;
    ModuleLoader m_loader;
    share::IUpLoad* m_upload = nullptr;
    QTemporaryDir m_dir;
};

void TestUploadRetry::initTestCase() {
    QString error;
    m_net.token = "session-token";
    m_mgr.modules["NetWork"] = &m_net;
    m_upload = m_loader.load(&m_mgr, error);  // default dialect: OSS
    QVERIFY2(m_upload, qPrintable(error));
}

void TestUploadRetry::cleanupTestCase() {
    m_loader.unload();
}

void TestUploadRetry::storage_failures_data() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");  // empty: success
    QTest::addColumn<int>("aborts");

    const QString internal =
        QString::fromStdString(upload::storage_error_text(500, "<Error><Code>InternalError</Code></Error>"));
    QTest::newRow("each part fails once") << Mode::Flaky << 350 * 1024 + 1 << "" << 0;
    QTest::newRow("single PUT fails once") << Mode::Flaky << 50 * 1024 << "" << 0;
    QTest::newRow("one part keeps failing") << Mode::PartBroken << 350 * 1024 << internal << 1;
    QTest::newRow("completion fails after 200")
        << Mode::CompletionError << 250 * 1024
        << QString::fromStdString(upload::storage_error_text(200, "<Error><Code>InternalError</Code>")) << 1;
}

void TestUploadRetry::storage_failures() {
    QFETCH(Mode, mode);
    QFETCH(int, size);
    QFETCH(QString, error);
    QFETCH(int, aborts);
    FlakyStorage storage(mode);
    QByteArray data = pattern_bytes(size, static_cast<quint32>(size));
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "source.bin", data).toStdString();
    item.key = "42-source.uto6";
    item.part = 102400;
    item.storage = {"http://127.0.0.1:" + std::to_string(storage.port()), "vod", "id", "secret"};
    m_upload->oss_upload(&item);
    QVERIFY(item.wait(60));

    std::lock_guard<std::mutex> guard(storage.lock);
    QCOMPARE(storage.md5_mismatches, 0);
    QCOMPARE(storage.aborts, aborts);
    QCOMPARE(QString::fromStdString(item.error), error);
    QCOMPARE(item.succeeded, error.isEmpty());
    if (mode == Mode::PartBroken)
        QCOMPARE(storage.attempts[3], upload::max_attempts);
    if (!item.succeeded)
        return;
    const int count = size > 102400 ? (size + 102399) / 102400 : 0;
    QByteArray joined;
    for (const auto& part : storage.parts) joined += QByteArray::fromStdString(part.second);
    QCOMPARE(joined, data);
    for (const auto& tries : storage.attempts) QCOMPARE(tries.second, 2);  // failed once, then accepted
    QString expected = "<CompleteMultipartUpload>";
    for (int n = 1; n <= count; ++n)
        expected += QString("<Part><PartNumber>%1</PartNumber><ETag>\"e%1\"</ETag></Part>").arg(n);
    expected += "</CompleteMultipartUpload>";
    QCOMPARE(QString::fromStdString(storage.completion), count ? expected : QString());
}

void TestUploadRetry::flow_failures_data() {
    QTest::addColumn<FlowMode>("mode");
    QTest::addColumn<int>("heads");
    QTest::addColumn<int>("patches");
    QTest::addColumn<QString>("error");  // empty: success

    const QString unavailable = QString(upload::text::server_error()) + "503";
    QTest::newRow("server keeps part of each PATCH") << FlowMode::KeepsPart << -1 << 4 << "";
    QTest::newRow("PATCH always unavailable")
        << FlowMode::PatchUnavailable << upload::max_attempts << upload::max_attempts << unavailable;
    QTest::newRow("HEAD always unavailable")
        << FlowMode::HeadUnavailable << upload::max_attempts << 0 << unavailable;
}

void TestUploadRetry::flow_failures() {
    QFETCH(FlowMode, mode);
    QFETCH(int, heads);  // -1: not counted
    QFETCH(int, patches);
    QFETCH(QString, error);
    FlakyFlowServer server(mode);
    QByteArray data = pattern_bytes(3 * FlakyFlowServer::kept_per_patch + 1, 23);
    FakeItem item;
    item.path = write_fixture(m_dir.path(), "flow.uto6", data).toStdString();
    item.key = "42-flow.uto6";
    item.url = server.url(item.key);
    m_upload->flow_upload(&item);
    QVERIFY(item.wait(60));

    std::lock_guard<std::mutex> guard(server.lock);
    QCOMPARE(QString::fromStdString(item.error), error);
    QCOMPARE(item.succeeded, error.isEmpty());
    QCOMPARE(server.patches, patches);
    if (heads >= 0)
        QCOMPARE(server.heads, heads);
    if (item.succeeded) {
        QCOMPARE(QByteArray::fromStdString(server.stored), data);
        QCOMPARE(item.progress.back(), std::make_pair(data.size(), data.size()));
    }
}

QTEST_GUILESS_MAIN(TestUploadRetry)
#include "tst_uploadretry.moc"

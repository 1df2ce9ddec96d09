// Object-storage uploads against a storage that fails on purpose: transient
// failures are retried, every body carries a matching Content-MD5, a failure
// that stays ends with an abort of the multipart upload.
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

}  // namespace

class TestUploadRetry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void storage_failures_data();
    void storage_failures();

private:
    FakeMgr m_mgr;
    ModuleLoader m_loader;
    share::IUpLoad* m_upload = nullptr;
    QTemporaryDir m_dir;
};

void TestUploadRetry::initTestCase() {
    QString error;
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

QTEST_GUILESS_MAIN(TestUploadRetry)
#include "tst_uploadretry.moc"

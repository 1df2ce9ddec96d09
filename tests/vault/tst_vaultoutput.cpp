// The protected file as the next stage (registration, upload) gets it: its
// digests taken while it was written, and its pages left in the cache or not.
#include "vaultfixture.h"
#include "vaultlib.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace fixture;

namespace {

const std::string kKey = "k3y-from-the-server";
constexpr long kTmpfsMagic = 0x01021994;

struct Seen {
    int code;
    std::string md5, sha256;
};

class Recorder : public uto::VaultLib {
public:
    void on_progress(int code, qint64, qint64) override {
        seen.push_back({code, file_md5(), file_sha256()});
        if (hook)
            hook();
    }
    void on_output(const unsigned char* data, qint64 length, qint64 total) override {
        streamed.append(reinterpret_cast<const char*>(data), int(length));
        totals.insert(total);
    }
    void on_output_complete(const std::string& sha256_hex) override {
        completed.push_back({sha256_hex, streamed.size(), seen.size()});
    }
    struct Completed {
        std::string sha256;
        qint64 streamed_then;
        size_t reports_before;
    };
    std::vector<Completed> completed;
    std::vector<Seen> seen;
    std::function<void()> hook;
    QByteArray streamed;
    QSet<qint64> totals;
};

QString hex_of(const QString& path, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(read_file(path), algorithm).toHex());
}

// Share of the first `bytes` of the file that sits in the page cache, or -1.
double cached_share(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < bytes)
        return -1;
    void* map = ::mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, file.handle(), 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages(size_t((bytes + page - 1) / page));
    const bool ok = ::mincore(map, size_t(bytes), pages.data()) == 0;
    ::munmap(map, size_t(bytes));
    if (!ok)
        return -1;
    size_t in = 0;
    for (unsigned char p : pages) in += p & 1;
    return double(in) / double(pages.size());
}

}  // namespace

class VaultOutputTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Encrypts `size` bytes of content into `out`; the configuration may add members.
    bool seal(Recorder& vault, int generation, qint64 size, const QString& out, const QString& extra = {});

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void digestsCoverTheWholeFile_data();
    void digestsCoverTheWholeFile();
    void noDigestsWithoutSuccess_data();
    void noDigestsWithoutSuccess();
    void streamedBytesAreTheFile_data() { digestsCoverTheWholeFile_data(); }
    void streamedBytesAreTheFile();
    void handedFileOutlivesAFailedRename();
    void outputCachedOnlyWhenAsked_data();
    void outputCachedOnlyWhenAsked();
};

bool VaultOutputTest::seal(Recorder& vault, int generation, qint64 size, const QString& out,
                           const QString& extra) {
    const QString in = path(out + ".src");
    if (!QFileInfo::exists(in) || QFileInfo(in).size() != size)
        write_file(in, content(size));
    QString more = extra;
    if (generation == 1 && more.isEmpty())
        more = R"({"legacy_key":"legacy secret"})";
    vault.init_json(config(in, path(out), more).toStdString());
    return generation == 1 ? vault.start() : vault.start_uto6(kKey.c_str());
}

void VaultOutputTest::digestsCoverTheWholeFile_data() {
    QTest::addColumn<int>("generation");
    QTest::addColumn<qint64>("size");
    for (int generation : {1, 2}) {
        const QByteArray g = "generation " + QByteArray::number(generation) + ", ";
        QTest::newRow(g + "empty") << generation << qint64(0);
        QTest::newRow(g + "one byte") << generation << qint64(1);
        QTest::newRow(g + "one segment") << generation << kSegment;
        QTest::newRow(g + "one segment + 1") << generation << kSegment + 1;
        // More segments than the run has buffers: each buffer is filled again
        // after the digests have taken it.
        QTest::newRow(g + "several segments") << generation << 11 * kSegment + 777;
    }
}

void VaultOutputTest::digestsCoverTheWholeFile() {
    QFETCH(int, generation);
    QFETCH(qint64, size);
    Recorder vault;
    for (const QString& out : QStringList{"first.uto6", "second.uto6"}) {
        vault.seen.clear();
        QVERIFY2(seal(vault, generation, size, out), vault.error().c_str());
        const QString md5 = hex_of(path(out), QCryptographicHash::Md5);
        const QString sha256 = hex_of(path(out), QCryptographicHash::Sha256);
        QCOMPARE(QString::fromStdString(vault.file_md5()), md5);
        QCOMPARE(QString::fromStdString(vault.file_sha256()), sha256);
        // Whoever reacts to the last report may take the digests from there; before it they are not known.
        QVERIFY(!vault.seen.empty());
        for (const Seen& seen : vault.seen) {
            QCOMPARE(QString::fromStdString(seen.md5), seen.code == 1 ? md5 : QString());
            QCOMPARE(QString::fromStdString(seen.sha256), seen.code == 1 ? sha256 : QString());
        }
    }
    // Each file has its own salt, so the second run's digests are not the first's kept over.
    QVERIFY(hex_of(path("first.uto6"), QCryptographicHash::Md5) !=
            hex_of(path("second.uto6"), QCryptographicHash::Md5));
}

void VaultOutputTest::streamedBytesAreTheFile() {
    QFETCH(int, generation);
    QFETCH(qint64, size);
    Recorder vault;
    const QString asked = generation == 1 ? R"({"legacy_key":"legacy secret","stream_output":true})"
                                          : R"({"stream_output":true})";
    QVERIFY2(seal(vault, generation, size, "streamed.uto6", asked), vault.error().c_str());
    const QByteArray file = read_file(path("streamed.uto6"));
    // Every byte once, in file order, the header first; the size known from the first call.
    QCOMPARE(vault.streamed.size(), file.size());
    QVERIFY(vault.streamed == file);
    QCOMPARE(vault.totals, QSet<qint64>{file.size()});
    // Once, after the last byte, with the file's digest, before the end is reported.
    QCOMPARE(vault.completed.size(), size_t(1));
    QCOMPARE(QString::fromStdString(vault.completed[0].sha256), hex_of(path("streamed.uto6"), QCryptographicHash::Sha256));
    QCOMPARE(vault.completed[0].streamed_then, qint64(file.size()));
    QVERIFY(vault.completed[0].reports_before < vault.seen.size());
    QCOMPARE(vault.seen.back().code, 1);

    vault.streamed.clear();
    vault.completed.clear();
    QVERIFY2(seal(vault, generation, size, "plain.uto6"), vault.error().c_str());
    QVERIFY(vault.streamed.isEmpty());
    QVERIFY(vault.completed.empty());
}

void VaultOutputTest::handedFileOutlivesAFailedRename() {
    // The name is taken by a folder that is not empty: everything goes well up
    // to the rename at the very end.
    QVERIFY(QDir().mkpath(path("taken.uto6/inside")));
    Recorder vault;
    QVERIFY(!seal(vault, 2, 3 * kSegment + 5, "taken.uto6", R"({"stream_output":true})"));
    QCOMPARE(vault.completed.size(), size_t(1));
    QCOMPARE(QString::fromStdString(vault.completed[0].sha256),
             QString::fromLatin1(QCryptographicHash::hash(vault.streamed, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(vault.file_sha256(), std::string());
    QVERIFY(QFileInfo(path("taken.uto6/inside")).isDir());
    // Nothing but the source and the folder is left.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

void VaultOutputTest::noDigestsWithoutSuccess_data() {
    QTest::addColumn<int>("generation");
    QTest::addColumn<QString>("extra");  // configuration members of the failing run
    QTest::addColumn<bool>("stop_at_once");
    QTest::addColumn<bool>("stop_midway");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stopped midway") << 2 << QString() << false << true << "stopped before the end";
    QTest::newRow("stopped before the start")
        << 2 << QString() << true << false << "stopped before the start";
    QTest::newRow("first generation without its key")
        << 1 << R"({"legacy_key":""})" << false << false << "legacy_key";
    QTest::newRow("cache choice not a flag")
        << 2 << R"({"keep_output_cached":"yes"})" << false << false << "keep_output_cached";
    QTest::newRow("stopped midway while streaming")
        << 2 << R"({"stream_output":true})" << false << true << "stopped before the end";
    QTest::newRow("stream choice not a flag")
        << 2 << R"({"stream_output":"yes"})" << false << false << "stream_output";
    QTest::newRow("cache choice a number")
        << 2 << R"({"keep_output_cached":1})" << false << false << "keep_output_cached";
}

void VaultOutputTest::noDigestsWithoutSuccess() {
    QFETCH(int, generation);
    QFETCH(QString, extra);
    QFETCH(bool, stop_at_once);
    QFETCH(bool, stop_midway);
    QFETCH(QString, reason);
    Recorder vault;
    QVERIFY2(seal(vault, generation, 5000, "done.uto6"), vault.error().c_str());
    QVERIFY(!vault.file_md5().empty() && !vault.file_sha256().empty());

    vault.seen.clear();
    if (stop_at_once)
        vault.stop();
    if (stop_midway)
        vault.hook = [&] { vault.stop(); };
    // Stopped midway: large enough that the first report comes long before the last segment.
    QVERIFY(!seal(vault, generation, stop_midway ? 64 * kSegment : 5000, "failed.uto6", extra));
    QVERIFY2(QString::fromStdString(vault.error()).contains(reason), vault.error().c_str());
    QCOMPARE(vault.file_md5(), std::string());
    QCOMPARE(vault.file_sha256(), std::string());
    for (const Seen& seen : vault.seen) QVERIFY(seen.code == 0 && seen.md5.empty() && seen.sha256.empty());
    QCOMPARE(vault.seen.empty(), !stop_midway);
    QVERIFY(vault.completed.empty());
    QVERIFY(!QFileInfo::exists(path("failed.uto6")));
}

void VaultOutputTest::outputCachedOnlyWhenAsked_data() {
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("cached");
    QTest::newRow("by default") << QString() << false;
    QTest::newRow("not asked") << R"({"keep_output_cached":false})" << false;
    QTest::newRow("asked") << R"({"keep_output_cached":true})" << true;
}

void VaultOutputTest::outputCachedOnlyWhenAsked() {
    QFETCH(QString, extra);
    QFETCH(bool, cached);
    struct statfs fs {};
    QVERIFY(::statfs(m_dir->path().toLocal8Bit().constData(), &fs) == 0);
    if (long(fs.f_type) == kTmpfsMagic)
        QSKIP("in a memory file system every written byte stays in memory");
    Recorder vault;
    // In bytes, not segments: what the page cache keeps and drops goes by bytes.
    QVERIFY2(seal(vault, 2, qint64(64) << 20, "big.uto6", extra), vault.error().c_str());
    // The first bytes written are long on disk when the last are written.
    const double share = cached_share(path("big.uto6"), qint64(8) << 20);
    QVERIFY(share >= 0);
    if (cached)
        QVERIFY2(share > 0.9, qPrintable(QString::number(share)));
    else
        QVERIFY2(share < 0.1, qPrintable(QString::number(share)));
}

QTEST_GUILESS_MAIN(VaultOutputTest)
#include "tst_vaultoutput.moc"

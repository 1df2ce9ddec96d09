// The library's inner parts, driven directly: the pipeline's failure report,
// the setting up of a run's ciphers, the temporary files of an output, and
// the bytes an output is written in.
#include "vaultcipher.h"
#include "vaultfixture.h"
#include "vaultpipeline.h"
#include "vaulttemp.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

using namespace fixture;
using namespace uto::vault;

namespace {

// Lets one transform wait until another has reached a given point.
class Latch {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

constexpr size_t kPiece = 64;

// In a child run: the output whose temporary file the child leaves behind when it is killed.
const char kChildOutput[] = "UTO_TEST_KILLED_WRITER";

int killed_writer(const std::string& target) {
    File output;
    if (!output.create_beside(target) || !output.write_all("unfinished", 10))
        return 1;
    std::raise(SIGKILL);
    return 2;
}

// A name of `bytes` bytes: `lead`, Chinese characters (3 bytes each), then `tail`.
QString name_of_size(int bytes, const QString& tail, const QString& lead = QString()) {
    QString name = lead;
    while (name.toUtf8().size() + tail.toUtf8().size() + 3 <= bytes) name += QChar(0x8bfe);  // 课
    while (name.toUtf8().size() + tail.toUtf8().size() < bytes) name += 'x';
    return name + tail;
}

}  // namespace

class VaultPartsTest : public QObject {
    Q_OBJECT

private slots:
    void lowestFailingSegmentIsReported_data();
    void lowestFailingSegmentIsReported();
    void runCiphersWipeTheKey();
    void tempNamesFit_data();
    void tempNamesFit();
    void tempsOfKilledRunsAreRemoved();
    void writtenBytesArriveWhole_data();
    void writtenBytesArriveWhole();
};

void VaultPartsTest::lowestFailingSegmentIsReported_data() {
    QTest::addColumn<QList<int>>("held");  // wait until something else went wrong
    QTest::addColumn<int>("failing");      // does not verify, once its turn comes
    QTest::addColumn<int>("early");        // does not verify, at once; -1: none
    QTest::addColumn<int>("short_at");     // the input ends inside this segment; -1: never
    QTest::addColumn<int>("stage_fails");  // a stage after the transform fails here; -1: never
    QTest::addColumn<QString>("reported");
    QTest::newRow("the next segment fails first") << QList<int>{0} << 0 << 1 << -1 << -1 << "bad 0";
    QTest::newRow("the last segment fails first") << QList<int>{1} << 1 << 5 << -1 << -1 << "bad 1";
    // The input runs out while both workers are held, and the segment queued behind
    // them is damaged.
    QTest::newRow("damage queued before a short read") << QList<int>{0, 1} << 2 << -1 << 3 << -1 << "bad 2";
    // A full disk, say, while a later segment is damaged.
    QTest::newRow("a stage fails before later damage") << QList<int>{4} << 4 << -1 << -1 << 2 << "stage 2";
}

void VaultPartsTest::lowestFailingSegmentIsReported() {
    QFETCH(QList<int>, held);
    QFETCH(int, failing);
    QFETCH(int, early);
    QFETCH(int, short_at);
    QFETCH(int, stage_fails);
    QFETCH(QString, reported);
    QTemporaryDir dir;
    const uint64_t count = 6;
    const qint64 size = short_at < 0 ? qint64(count * kPiece) : qint64(short_at * kPiece + 1);
    QVERIFY(write_file(dir.filePath("in"), content(size)));
    // The order the threads meet their failures in is up to the scheduler; each
    // round gives it another chance to put the later one first.
    for (int round = 0; round < 20; ++round) {
        File input, output;
        QVERIFY(input.open_read(dir.filePath("in").toStdString()));
        QVERIFY(output.create_beside(dir.filePath("out").toStdString()));
        Latch went_wrong;
        PipelineJob job;
        job.input = &input;
        job.stages.push_back(write_stage(output));
        job.stages.emplace_back([&](uint64_t i, const unsigned char*, size_t, std::string& why) {
            if (int(i) != stage_fails)
                return true;
            why = "stage " + std::to_string(i);
            went_wrong.open();
            return false;
        });
        job.count = count;
        job.buffer_size = kPiece;
        job.in_offset = [&](uint64_t i) {
            if (int(i) == short_at)
                went_wrong.open();
            return i * kPiece;
        };
        job.in_length = [](uint64_t) { return kPiece; };
        job.short_input_error = "short";
        job.transform = [&](int, uint64_t i, unsigned char*, size_t len, size_t& out_len, std::string& why) {
            out_len = len;
            why = "bad " + std::to_string(i);
            if (int(i) == early) {
                went_wrong.open();
                return false;
            }
            if (held.contains(int(i)))
                went_wrong.wait();
            return int(i) != failing;
        };
        std::string error;
        QVERIFY(!run_pipeline(job, error));
        QCOMPARE(QString::fromStdString(error), reported);
        output.discard();
    }
}

void VaultPartsTest::runCiphersWipeTheKey() {
    Header header;
    QVERIFY(randomize(header));
    encode(header);
    Keys keys;
    QVERIFY(derive_keys("the content key", header, keys));
    const Keys kept = keys;
    QVERIFY(kept.aes != decltype(kept.aes){});

    Ciphers ciphers;
    std::string error;
    QVERIFY(make_run_ciphers(header, keys, kWorkers, ciphers, error));
    QCOMPARE(int(ciphers.size()), kWorkers);
    QVERIFY(keys.aes == decltype(keys.aes){});
    QVERIFY(keys.check == kept.check);

    // The ciphers still hold the key: what each seals, one made from the kept key opens.
    SegmentCipher reference(header, kept);
    for (const auto& cipher : ciphers) {
        QByteArray segment = content(100);
        segment.resize(100 + int(kTagSize));
        auto* bytes = reinterpret_cast<unsigned char*>(segment.data());
        QVERIFY(cipher->seal(3, bytes, 100));
        QVERIFY(reference.open(3, bytes, segment.size()));
        QCOMPARE(segment.left(100), content(100));
    }
}

void VaultPartsTest::tempNamesFit_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("name_max");
    QTest::newRow("short") << "a.mp4.uto6" << 255;
    QTest::newRow("empty stem") << ".uto6" << 255;
    QTest::newRow("room to spare") << name_of_size(200, ".mp4.uto6") << 255;
    QTest::newRow("just fits unchanged") << name_of_size(227, ".uto6") << 255;
    QTest::newRow("longest, Chinese") << name_of_size(255, ".mp4.uto6") << 255;
    QTest::newRow("longest, after one letter") << name_of_size(255, ".mp4.uto6", "a") << 255;
    QTest::newRow("longest, after two letters") << name_of_size(255, ".mp4.uto6", "ab") << 255;
    QTest::newRow("longest, plain") << QString(255, 'v') << 255;
    QTest::newRow("short names only") << name_of_size(143, ".mp4.uto6") << 143;
}

void VaultPartsTest::tempNamesFit() {
    QFETCH(QString, target);
    QFETCH(int, name_max);
    const std::string name = target.toStdString();
    const std::string temp = temp_name(name, "0123456789ab", size_t(name_max));
    QVERIFY2(int(temp.size()) <= name_max, temp.c_str());
    QCOMPARE(QString::fromUtf8(temp.c_str()).toUtf8(), QByteArray::fromStdString(temp));  // whole characters
    QVERIFY(temp[0] == '.');
    QVERIFY(is_temp_name(temp, name, size_t(name_max)));
    // Another output, even one that shares the kept part of the name, has its own.
    QVERIFY(!is_temp_name(temp, name + "x", size_t(name_max)));
    QVERIFY(!is_temp_name(temp, "x" + name, size_t(name_max)));
    QVERIFY(temp_name(name, "0123456789ab", size_t(name_max)) !=
            temp_name(name + "x", "0123456789ab", size_t(name_max)));
}

void VaultPartsTest::tempsOfKilledRunsAreRemoved() {
    QTemporaryDir dir;
    const QString target = dir.filePath(name_of_size(250, ".mp4.uto6"));
    const std::string name = QFileInfo(target).fileName().toStdString();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildOutput, target);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QStringList left = entries(dir.path());
    QCOMPARE(left.size(), 1);
    QVERIFY(is_temp_name(left[0].toStdString(), name));

    // Things that look alike but are not a temporary file of this output.
    const QString other = QString::fromStdString(temp_name(name + ".bak", "0123456789ab"));
    const QString folder = QString::fromStdString(temp_name(name, "aaaaaaaaaaaa"));
    const QString link = QString::fromStdString(temp_name(name, "bbbbbbbbbbbb"));
    const QString upper = QString::fromStdString(temp_name(name, "CCCCCCCCCCCC"));
    const QString shorter = QString::fromStdString(temp_name(name, "ddddddddddd"));
    QVERIFY(write_file(dir.filePath(other), "another output's"));
    QVERIFY(QDir(dir.path()).mkdir(folder));
    QVERIFY(write_file(dir.filePath("kept"), "a file of the user"));
    QVERIFY(QFile::link(dir.filePath("kept"), dir.filePath(link)));
    QVERIFY(write_file(dir.filePath(upper), "x"));
    QVERIFY(write_file(dir.filePath(shorter), "x"));
    QStringList kept = entries(dir.path());
    kept.removeOne(left[0]);
    kept.append(QFileInfo(target).fileName());
    kept.sort();

    File first;
    QVERIFY(first.create_beside(target.toStdString()));
    QVERIFY(!QFile::exists(dir.filePath(left[0])));
    // A writer that is still running keeps its file.
    File second;
    QVERIFY(second.create_beside(target.toStdString()));
    QVERIFY(QFile::exists(QString::fromStdString(first.path())));
    QVERIFY(first.path() != second.path());
    QVERIFY(first.write_all("done", 4));
    QVERIFY2(first.commit(), first.error().c_str());
    second.discard();
    QCOMPARE(read_file(target), QByteArray("done"));
    QCOMPARE(read_file(dir.filePath("kept")), QByteArray("a file of the user"));
    QCOMPARE(entries(dir.path()), kept);
    QVERIFY(QFileInfo(dir.filePath(folder)).isDir());
}

void VaultPartsTest::writtenBytesArriveWhole_data() {
    QTest::addColumn<QVector<int>>("pieces");
    QTest::addColumn<int>("room");  // before each piece: -1 none, 0 up to its block, n: n bytes fewer
    QTest::addColumn<bool>("keep_cached");
    const int mib = 1 << 20;
    const QVector<int> segments = {219, mib + 16, mib + 16, mib + 16, 5000};
    QTest::newRow("small pieces") << QVector<int>{1000, 3000, 95, 1, 4097} << -1 << false;
    QTest::newRow("more than is collected at once") << QVector<int>{5, 3 * mib + 1, 3 * mib + 5, 7} << -1 << false;
    QTest::newRow("whole blocks") << QVector<int>{4096, 8192, 2 * mib} << -1 << false;
    QTest::newRow("segments, room before each") << segments << 0 << false;
    QTest::newRow("segments, a byte short of room") << segments << 1 << false;
    QTest::newRow("segments, no room") << segments << -1 << false;
    QTest::newRow("segments, kept cached") << segments << 0 << true;
    QTest::newRow("ends on a block") << QVector<int>{4000, 96, mib - 4096, 4096} << 0 << false;
}

// Whatever the pieces and however they line up with the disk's blocks, the
// file holds exactly the bytes given, in order.
void VaultPartsTest::writtenBytesArriveWhole() {
    QFETCH(QVector<int>, pieces);
    QFETCH(int, room);
    QFETCH(bool, keep_cached);
    QTemporaryDir dir;
    const QString target = dir.filePath("out");
    qint64 total = 0;
    for (int piece : pieces) total += piece;
    const QByteArray bytes = content(total);
    File output;
    output.keep_cached(keep_cached);
    QVERIFY(output.create_beside(target.toStdString()));
    QVERIFY(output.reserve(uint64_t(total)));
    const size_t block = kLeadRoom;
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    qint64 at = 0;
    for (int piece : pieces) {
        const size_t lead = size_t(at) % block;
        void* memory = nullptr;
        QCOMPARE(::posix_memalign(&memory, block, block + size_t(piece)), 0);
        std::unique_ptr<unsigned char, Free> buffer(static_cast<unsigned char*>(memory));
        // Bytes before the piece that a write may use are not part of the file.
        std::memset(buffer.get(), 'R', block);
        unsigned char* data = buffer.get() + lead;
        std::memcpy(data, bytes.constData() + at, size_t(piece));
        const bool ok = room < 0 ? output.write_all(static_cast<const void*>(data), size_t(piece))
                                 : output.write_all(data, size_t(piece), lead - std::min(lead, size_t(room)));
        QVERIFY2(ok, output.error().c_str());
        QVERIFY(std::memcmp(data, bytes.constData() + at, size_t(piece)) == 0);
        at += piece;
    }
    QVERIFY2(output.commit(), output.error().c_str());
    const QByteArray written = read_file(target);
    QCOMPARE(written.size(), bytes.size());
    QVERIFY(written == bytes);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildOutput))
        return killed_writer(qEnvironmentVariable(kChildOutput).toStdString());
    QCoreApplication app(argc, argv);
    VaultPartsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vaultparts.moc"

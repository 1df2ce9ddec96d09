// The library's inner parts, driven directly: the pipeline's failure report
// and the setting up of a run's ciphers.
#include "vaultcipher.h"
#include "vaultfixture.h"
#include "vaultpipeline.h"

#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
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

}  // namespace

class VaultPartsTest : public QObject {
    Q_OBJECT

private slots:
    void lowestFailingSegmentIsReported_data();
    void lowestFailingSegmentIsReported();
    void runCiphersWipeTheKey();
};

void VaultPartsTest::lowestFailingSegmentIsReported_data() {
    QTest::addColumn<QList<int>>("held");  // wait until something else went wrong
    QTest::addColumn<int>("failing");      // does not verify, once its turn comes
    QTest::addColumn<int>("early");        // does not verify, at once; -1: none
    QTest::addColumn<int>("short_at");     // the input ends inside this segment; -1: never
    QTest::addColumn<QString>("reported");
    QTest::newRow("the next segment fails first") << QList<int>{0} << 0 << 1 << -1 << "bad 0";
    QTest::newRow("the last segment fails first") << QList<int>{1} << 1 << 5 << -1 << "bad 1";
    // The input runs out while both workers are held, and the segment queued behind
    // them is damaged.
    QTest::newRow("damage queued before a short read") << QList<int>{0, 1} << 2 << -1 << 3 << "bad 2";
}

void VaultPartsTest::lowestFailingSegmentIsReported() {
    QFETCH(QList<int>, held);
    QFETCH(int, failing);
    QFETCH(int, early);
    QFETCH(int, short_at);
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
        job.output = &output;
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
        remove_file(output.path());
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

QTEST_GUILESS_MAIN(VaultPartsTest)
#include "tst_vaultparts.moc"

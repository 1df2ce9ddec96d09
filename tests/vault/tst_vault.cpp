// The encryption library and its reading side, driven directly.
#include "vaultfixture.h"
#include "vaultlib.h"
#include "vaultreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace fixture;

namespace {

const std::string kKey = "k3y-from-the-server";

struct Call {
    int code;
    qint64 current, total;
};

// Keeps each progress report in order so a test can check the sequence after a run, and lets the
// test act from inside a report through hook. The vector has no lock: the tests read it inside
// hook or once start_uto6 has returned.
class Recorder : public uto::VaultLib {
public:
    void on_progress(int code, qint64 current, qint64 total) override {
        // The report is stored before hook runs, because hooks look at calls.back() or
        // calls.size() to learn which report they are in.
        calls.push_back({code, current, total});
        if (hook)
            hook();
    }
    std::vector<Call> calls;
    std::function<void()> hook;
};

// Ways to spoil a finished file. The Resealed kinds call reseal_header after their edit, so the
// header's own digest agrees again and some later check has to refuse the file.
enum Damage {
    FlipByte,
    Truncate,
    Extend,
    ResealedShorter,
    ResealedMetadata,
    ResealedVersion,
    ResealedMetadataSize,
    SwapSegments,
    WrongKey
};

}  // namespace

// Makes the enum usable as a QTest data column. The macro has to stand outside any namespace, so
// it waits until the unnamed one is closed.
Q_DECLARE_METATYPE(Damage)

class VaultTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Writes `size` bytes of content, encrypts them, returns the source bytes.
    QByteArray make(const QString& name, qint64 size, Recorder* lib = nullptr);

private slots:
    // Qt Test calls init before each test function and again for each data row, so a row starts
    // with an empty directory. The tests rely on this when they reuse fixed names and compare
    // whole directory listings.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void roundTrip_data();
    void roundTrip();
    void firstGeneration();
    void longestNames();
    void refusesDamage_data();
    void refusesDamage();
    void readsAnyRange_data();
    void readsAnyRange();
    void readsUndamagedSegmentsAlone();
    void stopFromAnotherThread();
    void refusesBadRuns_data();
    void refusesBadRuns();
    void progress_data();
    void progress();
    void sourceChangesDuringRun_data();
    void sourceChangesDuringRun();
};

// With no lib given, a local Recorder does the run. A failed run gives only a warning and still
// returns the source, since QVERIFY leaves the function without a value and cannot be used here.
QByteArray VaultTest::make(const QString& name, qint64 size, Recorder* lib) {
    const QByteArray source = content(size);
    write_file(path(name), source);
    Recorder own;
    Recorder& vault = lib ? *lib : own;
    vault.init_json(config(path(name), path(name + ".uto6")).toStdString());
    if (!vault.start_uto6(kKey.c_str()))
        qWarning("encryption failed: %s", vault.error().c_str());
    return source;
}

// The sizes sit around a segment boundary, where a wrong count would show: kSegment fills exactly
// one segment, while kSegment + 1 needs a second one for a single byte.
void VaultTest::roundTrip_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("segment - 1") << kSegment - 1;
    QTest::newRow("one segment") << kSegment;
    QTest::newRow("segment + 1") << kSegment + 1;
    QTest::newRow("segments and a tail") << 3 * kSegment + 12345;
}

void VaultTest::roundTrip() {
    QFETCH(qint64, size);
    const QByteArray source = make("plain", size);
    // Rounds up: kSegment + 1 bytes give 2 segments and 3 * kSegment + 12345 give 4. Empty content
    // needs its own case, because the formula gives 0 while the file still holds one segment that
    // is just a tag.
    const qint64 segments = size == 0 ? 1 : (size + kSegment - 1) / kSegment;
    const QByteArray sealed = read_file(path("plain.uto6"));
    // Each segment adds a 16-byte tag, so a one-byte source takes the header plus 17 bytes.
    QCOMPARE(sealed.size(), header_size(sealed) + size + 16 * segments);
    // The content must not appear in the sealed file. Sources under 64 bytes are exempt: an empty
    // one is found at offset 0 of any array, and a single byte can turn up by chance.
    QVERIFY(sealed.indexOf(source.left(64)) < 0 || size < 64);

    std::string error;
    QVERIFY2(
        uto::decrypt_vault_file(path("plain.uto6").toStdString(), path("back").toStdString(), kKey, error),
        error.c_str());
    QCOMPARE(read_file(path("back")), source);

    uto::VaultReader reader;
    QVERIFY2(reader.open(path("plain.uto6").toStdString(), kKey), reader.error().c_str());
    QCOMPARE(reader.header().plain_size, uint64_t(size));
    QCOMPARE(reader.header().generation, 2);
    QVERIFY(QString::fromStdString(reader.header().metadata).contains("第一课.mp4"));
    QVERIFY(!QString::fromStdString(reader.header().metadata).contains("video_in"));
    std::string all;
    // Asks for 10 bytes too many on purpose: the reader cuts the range at the end of the content
    // and still succeeds, even when there is no content.
    QVERIFY(reader.read(0, size + 10, all));
    QCOMPARE(QByteArray::fromStdString(all), source);
    // The exact listing also proves that neither encryption nor decryption left a working file
    // behind.
    QCOMPARE(entries(m_dir->path()), (QStringList{"back", "plain", "plain.uto6"}));
}

// start() takes its key from legacy_key in the configuration, while start_uto6 gets it as an
// argument. Without that entry the run must fail and leave no output. With it, the file is marked
// generation 1 and opens with that key but not with kKey.
void VaultTest::firstGeneration() {
    write_file(path("old"), content(5000));
    Recorder without;
    without.init_json(config(path("old"), path("old.uto5")).toStdString());
    QVERIFY(!without.start());
    QVERIFY(QString::fromStdString(without.error()).contains("legacy_key"));
    QVERIFY(!QFile::exists(path("old.uto5")));

    Recorder with;
    with.init_json(config(path("old"), path("old.uto5"), R"({"legacy_key":"legacy secret"})").toStdString());
    QVERIFY2(with.start(), with.error().c_str());
    uto::VaultHeader header;
    std::string error;
    QVERIFY(uto::read_vault_header(path("old.uto5").toStdString(), header, error));
    QCOMPARE(header.generation, 1);
    // read_vault_header gets no key, so the metadata is readable by whoever holds the file, and
    // the configuration's key must not end up in it.
    QVERIFY(!QString::fromStdString(header.metadata).contains("legacy"));
    QVERIFY(!uto::decrypt_vault_file(path("old.uto5").toStdString(), path("x").toStdString(), kKey, error));
    QVERIFY(uto::decrypt_vault_file(path("old.uto5").toStdString(), path("x").toStdString(), "legacy secret",
                                    error));
    QCOMPARE(read_file(path("x")), content(5000));
}

void VaultTest::longestNames() {
    // 255 bytes, the most a name may have: 82 Chinese characters and the suffixes.
    const QString stem = QString(82, QChar(0x8bfe));
    // The stem takes 82 * 3 = 246 bytes in UTF-8, and .mp4.uto6 adds 9. Any suffix put on this
    // name while writing would exceed the limit, so the run must manage without one. The decrypted
    // name takes 252 bytes, which leaves room for only three more.
    const QString sealed = path(stem + ".mp4.uto6"), back = path(stem + ".mp4.x");
    QCOMPARE(QFileInfo(sealed).fileName().toUtf8().size(), 255);
    write_file(path("in"), content(5000));
    Recorder vault;
    vault.init_json(config(path("in"), sealed).toStdString());
    QVERIFY2(vault.start_uto6(kKey.c_str()), vault.error().c_str());
    std::string error;
    QVERIFY2(uto::decrypt_vault_file(sealed.toStdString(), back.toStdString(), kKey, error), error.c_str());
    QCOMPARE(read_file(back), content(5000));
    QCOMPARE(entries(m_dir->path()).size(), 3);
}

// Each reason names the check expected to refuse the file, so a row also fails when a different
// check gets there first. The content is 3 * kSegment + 100 bytes, hence four segments.
void VaultTest::refusesDamage_data() {
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<qint64>("where");  // offset from the first segment; negative: from the end
    QTest::addColumn<QString>("reason");
    const qint64 sealed = kSegment + 16;
    // The large negative number is a marker, not an offset: refusesDamage turns it into byte 40,
    // inside the salt at bytes 28 to 59, which the header digest covers.
    QTest::newRow("header: salt") << FlipByte << qint64(-1000000000) << "damaged header";
    QTest::newRow("header: resealed metadata") << ResealedMetadata << qint64(0) << "segment 1 of 4";
    // Everything else in these headers agrees, so only the one check named can refuse them.
    QTest::newRow("header: version 0, resealed")
        << ResealedVersion << qint64(0) << "unsupported protected file version 0";
    QTest::newRow("header: version 2, resealed")
        << ResealedVersion << qint64(2) << "unsupported protected file version 2";
    // A metadata length of 65536 is still accepted, so this file gets past the header and fails at
    // its first segment. One byte more is stopped by the length check.
    QTest::newRow("header: largest metadata, resealed")
        << ResealedMetadataSize << qint64(65536) << "segment 1 of 4";
    QTest::newRow("header: metadata a byte too large, resealed")
        << ResealedMetadataSize << qint64(65537) << "damaged header (inconsistent lengths)";
    QTest::newRow("first segment") << FlipByte << qint64(10) << "segment 1 of 4";
    QTest::newRow("middle segment") << FlipByte << sealed + 500 << "segment 2 of 4";
    QTest::newRow("last segment tag") << FlipByte << qint64(-1) << "segment 4 of 4";
    // The tags that remain are all intact here. The cut is noticed because the header still gives
    // the full content size.
    QTest::newRow("truncated at a boundary") << Truncate << 2 * sealed << "truncated";
    QTest::newRow("truncated inside a segment") << Truncate << sealed + 77 << "truncated";
    QTest::newRow("truncated at a boundary, header resealed")
        << ResealedShorter << 2 * sealed << "segment 1 of 2";
    QTest::newRow("extended") << Extend << qint64(16) << "unexpected bytes";
    // The segment's index is part of its nonce, so an intact segment does not open in another
    // one's place.
    QTest::newRow("segments swapped") << SwapSegments << qint64(0) << "segment 1 of 4";
    QTest::newRow("wrong key") << WrongKey << qint64(0) << "wrong content key";
}

void VaultTest::refusesDamage() {
    QFETCH(Damage, damage);
    QFETCH(qint64, where);
    QFETCH(QString, reason);
    make("v", 3 * kSegment + 100);
    QByteArray file = read_file(path("v.uto6"));
    const qint64 head = header_size(file);
    const qint64 sealed = kSegment + 16;
    std::string key = kKey;
    switch (damage) {
        case FlipByte: {
            // The marker means byte 40, other negative values count back from the end of the file,
            // so -1 is the last byte of the last tag, and the rest count from the first segment.
            const qint64 at = where == -1000000000 ? 40 : (where < 0 ? file.size() + where : head + where);
            flip(file, at);
            break;
        }
        case Truncate:
            file.truncate(head + where);
            break;
        case Extend:
            file.append(QByteArray(where, '\0'));
            break;
        // Builds a shorter file whose lengths all agree: the content size at offset 20 becomes 2 *
        // kSegment and two sealed segments remain. Segment 1 still fails, because it was sealed
        // with the old header digest as associated data and the digest has changed.
        case ResealedShorter: {
            uchar size[8];
            qToBigEndian<quint64>(2 * kSegment, size);
            file.replace(20, 8, reinterpret_cast<const char*>(size), 8);
            file.truncate(head + where);
            reseal_header(file);
            break;
        }
        case ResealedMetadata:
            // The header ends with a 32-byte digest, so head - 40 lies 8 bytes before it, in the
            // metadata.
            flip(file, head - 40, 0x01);
            reseal_header(file);
            break;
        case ResealedVersion:
            file[8] = char(where);
            reseal_header(file);
            break;
        case ResealedMetadataSize: {
            // Valid JSON of the new size, with the header size and the file's length to match.
            const int old_size = int(head - 119);
            // The JSON around the filler takes 16 characters, 14 in front and 2 behind, so the
            // result is exactly as long as the row asks.
            QByteArray metadata = "{\"video_dis\":\"" + QByteArray(int(where) - 16, 'x') + "\"}";
            uchar sizes[4];
            qToBigEndian<quint32>(quint32(119 + where), sizes);
            file.replace(12, 4, reinterpret_cast<const char*>(sizes), 4);
            qToBigEndian<quint32>(quint32(where), sizes);
            file.replace(83, 4, reinterpret_cast<const char*>(sizes), 4);
            file.replace(87, old_size, metadata);
            // Resealing has to come last, as the digest covers both size fields and the metadata
            // replaced above.
            reseal_header(file);
            break;
        }
        case SwapSegments: {
            const QByteArray first = file.mid(head, sealed);
            file.replace(head, sealed, file.mid(head + sealed, sealed));
            file.replace(head + sealed, sealed, first);
            break;
        }
        case WrongKey:
            key = "another key";
            break;
    }
    write_file(path("v.uto6"), file);

    std::string error;
    QVERIFY(!uto::decrypt_vault_file(path("v.uto6").toStdString(), path("out").toStdString(), key, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    // A refusal must leave no output, not even a partial one when the damage sits in the last
    // segment and the earlier ones opened.
    QCOMPARE(entries(m_dir->path()), (QStringList{"v", "v.uto6"}));

    uto::VaultReader reader;
    std::string all;
    // Which step refuses depends on the damage: a bad header stops open, while a bad segment shows
    // when read reaches it. Either failure will do.
    QVERIFY(!reader.open(path("v.uto6").toStdString(), key) || !reader.read(0, file.size(), all));
}

void VaultTest::readsAnyRange_data() {
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    const qint64 size = 3 * kSegment + 100;
    QTest::newRow("start") << qint64(0) << qint64(10);
    // Takes the last five bytes of the first segment and the first five of the second, which the
    // reader has to join.
    QTest::newRow("across a boundary") << kSegment - 5 << qint64(10);
    // Starts 7 bytes into the second segment and ends at 2 * kSegment + 107, in the third.
    QTest::newRow("over two boundaries") << kSegment + 7 << kSegment + 100;
    QTest::newRow("inside the tail") << 3 * kSegment + 1 << qint64(50);
    QTest::newRow("past the end, cut") << size - 3 << qint64(100);
    // An offset equal to the size is valid and yields no bytes. One past it is refused, which
    // readsAnyRange checks in its last line.
    QTest::newRow("at the end") << size << qint64(10);
}

void VaultTest::readsAnyRange() {
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    const QByteArray source = make("r", 3 * kSegment + 100);
    uto::VaultReader reader;
    QVERIFY2(reader.open(path("r.uto6").toStdString(), kKey), reader.error().c_str());
    std::string bytes;
    QVERIFY2(reader.read(offset, length, bytes), reader.error().c_str());
    QCOMPARE(QByteArray::fromStdString(bytes), source.mid(offset, length));
    QVERIFY(!reader.read(source.size() + 1, 1, bytes));
}

void VaultTest::readsUndamagedSegmentsAlone() {
    const QByteArray source = make("s", 3 * kSegment + 100);
    QByteArray file = read_file(path("s.uto6"));
    // A sealed segment takes kSegment + 16 bytes, so this is the tenth byte of the second one.
    const qint64 at = header_size(file) + kSegment + 16 + 9;
    flip(file, at, 1);
    write_file(path("s.uto6"), file);

    uto::VaultReader reader;
    QVERIFY2(reader.open(path("s.uto6").toStdString(), kKey), reader.error().c_str());
    std::string bytes;
    // This range lies wholly in the third segment, so the damage before it must not matter: only
    // the segments a range touches are opened.
    QVERIFY(reader.read(2 * kSegment + 3, 1000, bytes));
    QCOMPARE(QByteArray::fromStdString(bytes), source.mid(2 * kSegment + 3, 1000));
    // Covers 10 bytes of the intact first segment and 10 of the damaged second. The intact half
    // does not save the read.
    QVERIFY(!reader.read(kSegment - 10, 20, bytes));
    QVERIFY(QString::fromStdString(reader.error()).contains("segment 2 of 4"));
}

void VaultTest::stopFromAnotherThread() {
    // Large enough that the other stages cannot finish while the first report waits.
    QFile source(path("in"));
    QVERIFY(source.open(QIODevice::WriteOnly) && source.resize(64 * kSegment));
    source.close();
    write_file(path("in.uto6"), "an earlier file");
    Recorder vault;
    vault.init_json(config(path("in"), path("in.uto6")).toStdString());
    std::mutex mutex;
    std::condition_variable cv;
    // Both flags are read and written under mutex, and each wait tests its flag, so a notification
    // sent before the other side waits is not lost.
    bool reported = false, stopped = false;
    // The first report waits until the stop has been given from this thread.
    vault.hook = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        reported = true;
        cv.notify_all();
        cv.wait(lock, [&] { return stopped; });
    };
    bool result = true;
    std::thread worker([&] { result = vault.start_uto6(kKey.c_str()); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return reported; });
        // Called with the mutex held, while the reporting thread is parked in hook. stop()
        // therefore has to return without waiting for the run to end, or neither thread could go
        // on.
        vault.stop();
        stopped = true;
        cv.notify_all();
    }
    worker.join();
    QVERIFY(!result);
    QVERIFY(QString::fromStdString(vault.error()).contains("stopped"));
    QVERIFY(vault.calls.back().current < vault.calls.back().total);
    // The output path already held a file, and a stopped run must leave it untouched.
    QCOMPARE(read_file(path("in.uto6")), QByteArray("an earlier file"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"in", "in.uto6"}));

    Recorder early;
    early.init_json(config(path("in"), path("early.uto6")).toStdString());
    // A stop given before the start counts too: the next start_uto6 refuses to run.
    early.stop();
    QVERIFY(!early.start_uto6(kKey.c_str()));
    QVERIFY(!QFile::exists(path("early.uto6")));
}

void VaultTest::refusesBadRuns_data() {
    QTest::addColumn<QString>("json");  // %1 the input, %2 the output
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("reason");
    const QString good = config("%1", "%2");
    QTest::newRow("not JSON") << "{\"video_in\": \"%1\", \"video_out\": \"%2\""
                              << "k"
                              << "bad configuration";
    QTest::newRow("nested past the parser's depth") << QString(5000, '[') + QString(5000, ']') << "k"
                                                    << "bad configuration";
    QTest::newRow("no output named") << config("%1", "") << "k"
                                     << "bad configuration";
    QTest::newRow("empty key") << good << ""
                               << "key is empty";
    QTest::newRow("missing input") << config("%1.missing", "%2") << "k"
                                   << "cannot open input";
    // The 70000 filler characters exceed the 65536 bytes a header can carry. The inner %1 is
    // filled by arg at once, so only the two path placeholders remain for the test to replace.
    QTest::newRow("metadata too large for a header")
        << config("%1", "%2", QString(R"({"video_dis":"%1"})").arg(QString(70000, 'x'))) << "k"
        << "metadata takes";
    QTest::newRow("output is the input") << config("%1", "%1") << "k"
                                         << "overwrite the input";
    QTest::newRow("output folder missing") << config("%1", "%2.d/nowhere/out") << "k"
                                           << "cannot write output";
    QTest::newRow("output folder is a file") << config("%1", "%1/out") << "k"
                                             << "cannot write output";
    // Root can write to a folder whatever its permission bits say, so the row would not fail as
    // expected there.
    if (geteuid() != 0)
        QTest::newRow("read-only output folder") << config("%1", "%2.ro/out") << "k"
                                                 << "cannot write output";
}

void VaultTest::refusesBadRuns() {
    QFETCH(QString, json);
    QFETCH(QString, key);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString in = dir.filePath("in"), out = dir.filePath("out");
    const QByteArray source = content(3000);
    write_file(in, source);
    QDir(dir.path()).mkdir("out.ro");
    QFile::setPermissions(dir.filePath("out.ro"), QFile::ReadOwner | QFile::ExeOwner);
    Recorder vault;
    vault.init_json(json.replace("%1", in).replace("%2", out).toStdString());
    QVERIFY(!vault.start_uto6(key.toUtf8().constData()));
    QVERIFY2(QString::fromStdString(vault.error()).contains(reason), vault.error().c_str());
    // Bad runs are refused before the first progress report, so a listener never sees one begin.
    QVERIFY(vault.calls.empty());
    QCOMPARE(read_file(in), source);
    QCOMPARE(entries(dir.path()), QStringList{"in"});
}

void VaultTest::progress_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("a few segments") << 5 * kSegment + 7;
    // With 260 segments, one report for each would break the limit of 201 that progress checks, so
    // reports have to be thinned out.
    QTest::newRow("more segments than reports") << 260 * kSegment;
}

void VaultTest::progress() {
    QFETCH(qint64, size);
    QFile source(path("p"));
    QVERIFY(source.open(QIODevice::WriteOnly) && source.resize(size));
    source.close();
    Recorder vault;
    vault.init_json(config(path("p"), path("p.uto6")).toStdString());
    // Whoever reacts to the last report must find the finished file in place.
    qint64 size_at_last_report = -1;
    vault.hook = [&] {
        if (vault.calls.back().code == 1)
            size_at_last_report = QFileInfo(path("p.uto6")).size();
    };
    QVERIFY2(vault.start_uto6(kKey.c_str()), vault.error().c_str());
    const qint64 total = QFileInfo(path("p.uto6")).size();
    QFile::remove(path("p.uto6"));
    QCOMPARE(size_at_last_report, total);

    QVERIFY(!vault.calls.empty());
    QVERIFY(vault.calls.size() <= 201);
    for (size_t i = 0; i < vault.calls.size(); ++i) {
        const Call& call = vault.calls[i];
        const bool last = i + 1 == vault.calls.size();
        // The total is the size of the finished output, header and tags included, not the size of
        // the source.
        QCOMPARE(call.total, total);
        QCOMPARE(call.code, last ? 1 : 0);
        // Only the last report may show current equal to total, so reaching the total can be taken
        // as the end.
        QCOMPARE(call.current == call.total, last);
        if (i > 0)
            QVERIFY(call.current > vault.calls[i - 1].current);
    }
}

void VaultTest::sourceChangesDuringRun_data() {
    QTest::addColumn<qint64>("new_size");
    QTest::addColumn<QString>("reason");
    QTest::newRow("shrinks") << kSegment << "got shorter";
    QTest::newRow("grows") << 33 * kSegment << "grew";
}

void VaultTest::sourceChangesDuringRun() {
    QFETCH(qint64, new_size);
    QFETCH(QString, reason);
    QFile source(path("in"));
    QVERIFY(source.open(QIODevice::WriteOnly) && source.resize(32 * kSegment));
    source.close();
    Recorder vault;
    vault.init_json(config(path("in"), path("in.uto6")).toStdString());
    vault.hook = [&] {
        // Resizes once, at the first report, so the run has begun with a size of 32 segments
        // before the source becomes 1 or 33 segments long.
        if (vault.calls.size() == 1)
            QFile::resize(path("in"), new_size);
    };
    QVERIFY(!vault.start_uto6(kKey.c_str()));
    QVERIFY2(QString::fromStdString(vault.error()).contains(reason), vault.error().c_str());
    QCOMPARE(entries(m_dir->path()), QStringList{"in"});
}

QTEST_GUILESS_MAIN(VaultTest)
#include "tst_vault.moc"

// An encryption cut off and taken up again: a run with checkpoints is stopped
// (or its file damaged the ways a kill or a power cut leave it), and a later
// run goes on from the checkpoint. Whatever was kept, the finished file is the
// file a fresh encryption with the same salt and nonce prefix makes, its
// digests are those of its bytes, and what the run hands on starts where the
// kept bytes end.
#include "vaultcheckpoint.h"
#include "vaultcipher.h"
#include "vaultfile.h"
#include "vaultfixture.h"
#include "vaultformat.h"
#include "vaultlib.h"
#include "vaultreader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace fixture;
using namespace uto::vault;

namespace {

const std::string kKey = "k3y-from-the-server";
// Long enough for four checkpoints: one every 16 MiB, and one at the start;
// and for a stopped run to hold (Writer::hold_at) with segments still to make.
constexpr qint64 kSourceSize = 56 * 1024 * 1024 + 12345;

class Writer : public uto::VaultLib {
public:
    // Stops the run once a checkpoint holds at least this many segments (0: never).
    uint64_t stop_after = 0;
    // With stop_after: the run waits here, once this much of the file is made,
    // for the checkpoint that stops it. The disk's flush behind the writes may
    // lag far behind the encryption on a busy machine, and a run that finished
    // first would never be stopped. The place must let that checkpoint come
    // (enough written for the flush that makes it durable) and leave more than
    // the pipeline's buffers to make, or the run ends before the stop is seen.
    qint64 hold_at = 0;
    std::vector<std::string> checkpoints;
    qint64 kept = -2, total = -1;
    std::string part, sha256_state;
    QByteArray streamed;

    bool stop_halfway = false;

    void on_progress(int, qint64 current, qint64 all) override {
        if (stop_halfway && current >= all / 2)
            stop();
        if (hold_at > 0 && current >= hold_at) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stop_came.wait(lock, [this] { return m_stopping; });
        }
    }
    void on_checkpoint(const std::string& text) override {
        checkpoints.push_back(text);
        Checkpoint point;
        if (stop_after > 0 && Checkpoint::decode(text, point) && point.segments >= stop_after) {
            stop();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_stop_came.notify_all();
        }
    }
    void on_resumed(qint64 k, qint64 t, const std::string& p, const std::string& s) override {
        QCOMPARE(streamed.size(), 0);  // before the first byte handed on
        kept = k;
        total = t;
        part = p;
        sha256_state = s;
    }
    void on_output(const unsigned char* data, qint64 length, qint64) override {
        streamed.append(reinterpret_cast<const char*>(data), int(length));
    }
    Checkpoint last() const {
        Checkpoint point;
        Checkpoint::decode(checkpoints.back(), point);
        return point;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop_came;
    bool m_stopping = false;
};

QString hex(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

QString part_in(const QString& folder) {
    for (const QString& name : entries(folder)) {
        if (name.endsWith(".part"))
            return folder + "/" + name;
    }
    return {};
}

}  // namespace

class TestVaultResume : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void digest_states_go_on_where_they_were_written();
    void malformed_digest_states_are_refused_data();
    void malformed_digest_states_are_refused();
    void a_checkpoint_waits_for_its_digests_and_the_disk();
    void a_stopped_run_keeps_its_file_for_the_next();
    void taken_up_data();
    void taken_up();
    void a_file_whole_but_unnamed_is_only_named();
    void a_run_without_checkpoints_leaves_nothing();

private:
    std::string config(const QString& extra) const { return fixture::config(in, out, extra).toStdString(); }
    // A run stopped after its second checkpoint: its last checkpoint and its first.
    bool stopped_run(std::string& checkpoint, std::string* first = nullptr);
    void check_finished(Writer& writer, const QString& path, const std::string& key = kKey);

    QTemporaryDir dir;
    QString in, out;
    QByteArray source;
};

void TestVaultResume::initTestCase() {
    QVERIFY(dir.isValid());
    in = dir.filePath("source.mp4");
    source = content(kSourceSize);
    QVERIFY(write_file(in, source));
}

void TestVaultResume::init() {
    QDir folder(dir.filePath("out"));
    folder.removeRecursively();
    QVERIFY(QDir().mkpath(folder.path()));
    out = folder.filePath("lesson.mp4.uto6");
}

bool TestVaultResume::stopped_run(std::string& checkpoint, std::string* first) {
    Writer writer;
    writer.stop_after = 32;
    // The checkpoint of 32 segments is durable with the flush of the second
    // 16 MiB: past that, 20 MiB before the end.
    writer.hold_at = qint64(34) << 20;
    writer.init_json(config(R"({"checkpoints": true})"));
    if (writer.start_uto6(kKey.c_str()) || writer.checkpoints.empty())
        return false;
    checkpoint = writer.checkpoints.back();
    if (first)
        *first = writer.checkpoints.front();
    return true;
}

void TestVaultResume::check_finished(Writer& writer, const QString& path, const std::string& key) {
    const QByteArray file = read_file(path);
    QCOMPARE(qint64(file.size()), writer.total);
    QVERIFY(file == fresh_encryption(file, source, key));
    QCOMPARE(QString::fromStdString(writer.file_md5()), hex(file, QCryptographicHash::Md5));
    QCOMPARE(QString::fromStdString(writer.file_sha256()), hex(file, QCryptographicHash::Sha256));
    QVERIFY(writer.streamed == file.mid(int(writer.kept)));
    std::string error;
    QVERIFY2(uto::decrypt_vault_file(path.toStdString(), dir.filePath("back").toStdString(), key, error),
             error.c_str());
    QVERIFY(read_file(dir.filePath("back")) == source);
    QVERIFY(part_in(QFileInfo(path).path()).isEmpty());
}

void TestVaultResume::digest_states_go_on_where_they_were_written() {
    const QByteArray bytes = content(3000);
    for (int split : {0, 1, 63, 64, 65, 128, 1000, 3000}) {
        for (auto kind : {share::DigestState::kMd5, share::DigestState::kSha256}) {
            share::DigestState first(kind);
            first.update(bytes.constData(), size_t(split));
            share::DigestState second(kind);
            QVERIFY(second.resume(first.text()));
            QCOMPARE(second.bytes(), uint64_t(split));
            second.update(bytes.constData() + split, size_t(bytes.size() - split));
            const auto algorithm =
                kind == share::DigestState::kMd5 ? QCryptographicHash::Md5 : QCryptographicHash::Sha256;
            QCOMPARE(QString::fromStdString(second.hex()), hex(bytes, algorithm));
            QCOMPARE(QString::fromStdString(first.hex()), hex(bytes.left(split), algorithm));
        }
    }
}

void TestVaultResume::malformed_digest_states_are_refused_data() {
    share::DigestState state(share::DigestState::kSha256);
    state.update("abc", 3);
    const QString good = QString::fromStdString(state.text());
    QTest::addColumn<QString>("text");
    QTest::newRow("another kind") << QString(good).replace("sha256:", "md5:");
    QTest::newRow("a chaining word short") << QString(good).remove(7, 1);
    QTest::newRow("not hex") << QString(good).replace(7, 1, "g");
    QTest::newRow("upper-case hex") << QString(good).replace(7, 1, "A");
    QTest::newRow("blocks not whole") << QString(good).replace(":0:", ":63:");
    QTest::newRow("no count") << QString(good).replace(":0:", "::");
    QTest::newRow("a count too long") << QString(good).replace(":0:", ":64000000000000000000:");
    QTest::newRow("a whole block pending") << QString(good).section(':', 0, 2) + ":" + QString(128, 'a');
    QTest::newRow("half a pending byte") << good + "6";
    QTest::newRow("nothing after the words") << good.section(':', 0, 1);
    QTest::newRow("far too long") << good + QString(400, '0');
    QTest::newRow("empty") << QString();
}

void TestVaultResume::malformed_digest_states_are_refused() {
    QFETCH(QString, text);
    share::DigestState state(share::DigestState::kSha256);
    state.update("xy", 2);
    const std::string before = state.text();
    QVERIFY(!state.resume(text.toStdString()));
    QCOMPARE(state.text(), before);
}

void TestVaultResume::a_checkpoint_waits_for_its_digests_and_the_disk() {
    Header header;
    header.plain_size = 100 * kSegment;
    std::vector<std::string> emitted;
    CheckpointTracker tracker(header, "0123456789ab",
                              [&](const std::string& text) { emitted.push_back(text); });
    QVERIFY(!tracker.wanted(31) && tracker.wanted(32) && !tracker.wanted(100));
    share::DigestState md5(share::DigestState::kMd5), sha256(share::DigestState::kSha256);
    tracker.digested(share::DigestState::kMd5, 32, md5);
    tracker.durable(header.segment_offset(32));
    QVERIFY(emitted.empty());  // the SHA-256 has not got there
    tracker.digested(share::DigestState::kSha256, 32, sha256);
    QCOMPARE(emitted.size(), size_t(1));
    tracker.digested(share::DigestState::kMd5, 64, md5);
    tracker.digested(share::DigestState::kSha256, 64, sha256);
    tracker.durable(header.segment_offset(64) - 1);
    QCOMPARE(emitted.size(), size_t(1));  // its last byte is not on the disk yet
    tracker.durable(header.segment_offset(64));
    QCOMPARE(emitted.size(), size_t(2));
    Checkpoint point;
    QVERIFY(Checkpoint::decode(emitted.back(), point));
    QCOMPARE(point.segments, uint64_t(64));
    QCOMPARE(point.tag, std::string("0123456789ab"));
    // An earlier point coming late changes nothing.
    tracker.digested(share::DigestState::kMd5, 32, md5);
    tracker.digested(share::DigestState::kSha256, 32, sha256);
    QCOMPARE(emitted.size(), size_t(2));
}

void TestVaultResume::a_stopped_run_keeps_its_file_for_the_next() {
    std::string checkpoint;
    QVERIFY(stopped_run(checkpoint));
    QVERIFY(!QFileInfo::exists(out));
    const QString part = part_in(QFileInfo(out).path());
    QVERIFY(!part.isEmpty());
    Checkpoint point;
    QVERIFY(Checkpoint::decode(checkpoint, point));
    QVERIFY(point.segments >= 32);
    // What the checkpoint keeps, read off the header alone.
    const qint64 kept = uto::VaultLib::resumable(out.toStdString(), checkpoint);
    QCOMPARE(kept, qint64(header_size(read_file(part)) + point.segments * (kSegment + 16)));
    QCOMPARE(uto::VaultLib::resumable(dir.filePath("out/other.mp4.uto6").toStdString(), checkpoint),
             qint64(-1));
    // Declining the work leaves nothing.
    uto::VaultLib::discard_unfinished(out.toStdString());
    QVERIFY(part_in(QFileInfo(out).path()).isEmpty());
    QCOMPARE(uto::VaultLib::resumable(out.toStdString(), checkpoint), qint64(-1));
}

void TestVaultResume::taken_up_data() {
    // What the unfinished file holds when the next run begins: the bytes a
    // whole run writes up to `good` (in bytes from the checkpoint's end), zeros
    // after them (never written, or lost); and the segments after the
    // checkpoint's that the next run keeps (-1: it starts afresh).
    QTest::addColumn<QString>("damage");
    QTest::addColumn<qint64>("good");
    QTest::addColumn<int>("kept");
    const qint64 segment = kSegment + 16;
    QTest::newRow("as the stop left it") << "" << qint64(0) << 0;
    QTest::newRow("a torn write two segments on") << "" << 2 * segment + 1000 << 2;
    QTest::newRow("the page cache lost just after the checkpoint") << "" << qint64(100) << 0;
    QTest::newRow("every segment there") << "" << qint64(1) << 0;
    QTest::newRow("cut back before the checkpoint") << "" << qint64(-100) << -1;
    QTest::newRow("a checkpoint of another header") << "header" << qint64(0) << -1;
    QTest::newRow("another key") << "key" << qint64(0) << -1;
    QTest::newRow("another key at the first checkpoint") << "key first" << qint64(0) << -1;
    QTest::newRow("another video") << "video" << qint64(0) << -1;
    QTest::newRow("a checkpoint that is not one") << "garbage" << qint64(0) << -1;
}

void TestVaultResume::taken_up() {
    QFETCH(QString, damage);
    QFETCH(qint64, good);
    QFETCH(int, kept);
    std::string checkpoint, first;
    QVERIFY(stopped_run(checkpoint, &first));
    Checkpoint point;
    QVERIFY(Checkpoint::decode(checkpoint, point));
    const QString part = part_in(QFileInfo(out).path());
    const QByteArray left = read_file(part);
    const qint64 segment = kSegment + 16;
    const qint64 at = header_size(left) + qint64(point.segments) * segment;
    if (QString(QTest::currentDataTag()) == "every segment there") {
        QVERIFY(write_file(part, fresh_encryption(left, source, kKey)));
    } else if (good != 0) {
        QByteArray bytes = fresh_encryption(left, source, kKey).left(int(at + good));
        bytes.append(QByteArray(left.size() - bytes.size(), 0));
        QVERIFY(write_file(part, bytes));
    }
    std::string key = kKey;
    if (damage == "header")
        checkpoint =
            Checkpoint{point.tag, std::string(64, '0'), point.segments, point.md5, point.sha256}.encode();
    else if (damage.startsWith("key"))
        key = "another-key";
    if (damage == "key first")
        checkpoint = first;  // nothing but the header behind it
    else if (damage == "garbage")
        checkpoint = "uto-checkpoint 1 tag=../../etc segments=1";
    const QString video = damage == "video" ? QStringLiteral(R"(, "video_uuid": "decaf")") : QString();

    Writer writer;
    writer.init_json(config(QString(R"({"checkpoints": true, "stream_output": true, "resume_from": "%1"%2})")
                                .arg(QString::fromStdString(checkpoint), video)));
    QVERIFY2(writer.start_uto6(key.c_str()), writer.error().c_str());
    if (kept < 0)
        QCOMPARE(writer.kept, qint64(0));
    else if (QString(QTest::currentDataTag()) == "every segment there")
        QCOMPARE(writer.kept, writer.total);
    else if (good == 0)
        QVERIFY(writer.kept >= at && (writer.kept - header_size(left)) % segment == 0);  // what the stop left
    else
        QCOMPARE(writer.kept, at + kept * segment);
    QVERIFY(!writer.part.empty());
    check_finished(writer, out, key);
}

void TestVaultResume::a_file_whole_but_unnamed_is_only_named() {
    // Killed after the last write, before the rename: nothing is encrypted again.
    Writer first;
    first.init_json(config(R"({"checkpoints": true})"));
    QVERIFY(first.start_uto6(kKey.c_str()));
    const Checkpoint point = first.last();
    QVERIFY(QFile::rename(out, QString::fromStdString(File::partial_path(out.toStdString(), point.tag))));
    Writer writer;
    writer.init_json(
        config(QString(R"({"resume_from": "%1"})").arg(QString::fromStdString(first.checkpoints.back()))));
    QVERIFY2(writer.start_uto6(kKey.c_str()), writer.error().c_str());
    QCOMPARE(writer.kept, writer.total);
    check_finished(writer, out);
}

void TestVaultResume::a_run_without_checkpoints_leaves_nothing() {
    Writer writer;
    writer.stop_halfway = true;
    writer.init_json(config("{}"));
    QVERIFY(!writer.start_uto6(kKey.c_str()));
    QVERIFY(entries(QFileInfo(out).path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestVaultResume)
#include "tst_vaultresume.moc"

// What taking up an unfinished job does, decided from its journal entry and
// what is on the disk: a table of the cases, no window, no server. A protected
// file is kept only when its digest holds, a source is changed when its size
// or its time is, and bytes sent before are never continued with another
// file's (a new upload key).
#include <QtTest>
#include "course/items/resumeplan.h"

Q_DECLARE_METATYPE(uto::ResumeStep::Kind)

class TestResumePlan : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
};

void TestResumePlan::steps_data() {
    using S = uto::ResumeStep;
    QTest::addColumn<bool>("encrypted");   // the file is encrypted (not sent as it is)
    QTest::addColumn<bool>("uploaded");    // the journal says the server has it
    QTest::addColumn<bool>("complete");    // the journal names a complete protected file
    QTest::addColumn<bool>("checkpoint");  // the journal holds a checkpoint of an unfinished one
    QTest::addColumn<bool>("source_there");
    QTest::addColumn<qint64>("size_change");
    QTest::addColumn<qint64>("time_change");
    QTest::addColumn<QString>("found_sha256");  // of the protected file on the disk, when read
    QTest::addColumn<qint64>("kept");           // of the unfinished file, -1: none to go on with
    QTest::addColumn<S::Kind>("kind");
    QTest::addColumn<bool>("new_key");
    QTest::addColumn<bool>("changed");
    const QString good(64, 'a'), other(64, 'b');
    QTest::newRow("a complete file whose digest holds")
        << true << false << true << false << true << qint64(0) << qint64(0) << good << qint64(-1)
        << S::kUpload << false << false;
    QTest::newRow("a file of the right size with another digest")
        << true << false << true << false << true << qint64(0) << qint64(0) << other << qint64(-1)
        << S::kAfresh << true << false;
    QTest::newRow("a complete file not read")
        << true << false << true << false << true << qint64(0) << qint64(0) << QString() << qint64(-1)
        << S::kAfresh << true << false;
    QTest::newRow("an unfinished file to go on with")
        << true << false << false << true << true << qint64(0) << qint64(0) << QString() << qint64(134217728)
        << S::kGoOn << false << false;
    QTest::newRow("an unfinished file that is gone")
        << true << false << false << true << true << qint64(0) << qint64(0) << QString() << qint64(-1)
        << S::kAfresh << true << false;
    QTest::newRow("rewritten in place at the same size")
        << true << false << false << true << true << qint64(0) << qint64(2000) << QString() << qint64(1000)
        << S::kAfresh << true << true;
    QTest::newRow("grown") << true << false << true << false << true << qint64(10) << qint64(0) << good
                           << qint64(-1) << S::kAfresh << true << true;
    QTest::newRow("uploaded: only the registration")
        << true << true << true << false << true << qint64(0) << qint64(0) << QString() << qint64(-1)
        << S::kRegister << false << false;
    QTest::newRow("uploaded, the source gone since")
        << true << true << true << false << false << qint64(0) << qint64(0) << QString() << qint64(-1)
        << S::kRegister << false << false;
    QTest::newRow("uploaded, the source changed since")
        << true << true << true << false << true << qint64(0) << qint64(-5) << QString() << qint64(-1)
        << S::kAfresh << true << true;
    QTest::newRow("the source gone") << true << false << false << true << false << qint64(0) << qint64(0)
                                     << QString() << qint64(1000) << S::kDrop << false << false;
    QTest::newRow("sent as it is, unchanged")
        << false << false << false << false << true << qint64(0) << qint64(0) << QString() << qint64(-1)
        << S::kAfresh << false << false;
    QTest::newRow("sent as it is, changed")
        << false << false << false << false << true << qint64(0) << qint64(3000) << QString() << qint64(-1)
        << S::kAfresh << true << true;
}

void TestResumePlan::steps() {
    QFETCH(bool, encrypted);
    QFETCH(bool, uploaded);
    QFETCH(bool, complete);
    QFETCH(bool, checkpoint);
    QFETCH(bool, source_there);
    QFETCH(qint64, size_change);
    QFETCH(qint64, time_change);
    QFETCH(QString, found_sha256);
    QFETCH(qint64, kept);
    QFETCH(uto::ResumeStep::Kind, kind);
    QFETCH(bool, new_key);
    QFETCH(bool, changed);
    uto::JournalEntry entry;
    entry.uuid = "u";
    entry.source_path = "/videos/lecture.mp4";
    entry.source_size = 5000;
    entry.source_mtime_ms = 1700000000123;
    entry.need_encrypt = encrypted;
    entry.uploaded = uploaded;
    entry.output_size = complete ? 5200 : -1;
    entry.output_sha256 = complete ? QString(64, 'a') : QString();
    entry.checkpoint = checkpoint ? QStringLiteral("uto-checkpoint 1 …") : QString();
    uto::ResumeFacts facts;
    facts.source_there = source_there;
    facts.source_size = entry.source_size + size_change;
    facts.source_mtime_ms = entry.source_mtime_ms + time_change;
    facts.output_sha256 = found_sha256;
    facts.kept = kept;
    const uto::ResumeStep step = uto::plan_resume(entry, facts);
    QCOMPARE(step.kind, kind);
    QCOMPARE(step.new_key, new_key);
    QCOMPARE(step.source_changed, changed);
    // The complete file is read only where it could be kept.
    QCOMPARE(uto::output_may_be_kept(entry, facts, 5200), complete && source_there && !uploaded && !changed);
}

QTEST_GUILESS_MAIN(TestResumePlan)
#include "tst_resumeplan.moc"

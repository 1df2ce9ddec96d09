// Work killed without warning and taken up again. The test drives a child
// process (this program in its driver mode) that runs a work list with its
// journal against a real course server, and kills it with SIGKILL while it
// encrypts, while it uploads, and between an upload and its registration;
// each time a new child goes on from the journal. In the end the server holds
// every file once, its bytes are the local outputs, they decrypt to their
// sources, and encryptions that had finished were not done again.
// A large file killed in the middle of its encryption and upload goes on where
// it stood: with the server behind the disk, level with it, and ahead of it
// (the disk lost its last bytes), its file is the one a single run makes with
// the same salt, and the bytes sent after the kill are only those the server
// lacked, plus a segment at most. The same for a multipart upload straight to
// object storage (Ceph's RADOS Gateway), killed at 60 %: the next run keeps the
// parts the store holds of this file and sends the rest, plus a part at most.
#include <csignal>
#include <httplib.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <json/value.h>
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "share/inet.h"
#include "share/iuser.h"
#include "cephstore.h"
#include "faultyrelay.h"
#include "testserver.h"
#include "vaultfixture.h"
#include "vaultreader.h"
#include "workchild.h"

namespace {

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace

class TestWorkCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killed_and_resumed();
    void killed_mid_file_goes_on_where_it_stood_data();
    void killed_mid_file_goes_on_where_it_stood();
    void killed_mid_upload_to_object_storage_data();
    void killed_mid_upload_to_object_storage();

private:
    // A child with the test's account, section and `child_files` (WorkChild::run).
    bool run_child(const QString& mode, const QString& phase);
    QList<uto::JournalEntry> journal_now();
    tree::ItemList server_files();
    // The server holds `bytes` under `key` (sent as a streamed upload would,
    // its digest to follow) and nothing else.
    bool put_on_server(const QString& key, const QByteArray& bytes, qint64 total);
    qint64 server_offset(const QString& key);

    TestServer server;
    // In front of the bandwidth server: it counts the bytes the program sends there.
    std::unique_ptr<FaultyRelay> relay;
    // Object storage, started by the first case that needs it, with a relay
    // in front that counts, and the course of its account.
    std::unique_ptr<CephStore> store;
    std::unique_ptr<FaultyRelay> store_relay;
    CourseSection made;
    ProgramHost host;
    QTemporaryDir dir;
    QString journal_path;
    QStringList sources;
    QStringList child_files;  // what a child in "start" mode adds
    tree::ItemData* section = nullptr;
    int course_id = -1;
    int child_exit = -1;
};

void TestWorkCrash::initTestCase() {
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    relay = std::make_unique<FaultyRelay>(server.port(), FaultyRelay::Fault::none, "PATCH");
    QVERIFY(
        server.add_account("crash", "pw-crash", {"--flow-ip", QString("127.0.0.1:%1").arg(relay->port())}));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("crash", "pw-crash"), qPrintable(host.error()));
    CourseSection made;
    QVERIFY(make_course_section("crash", made));
    section = made.section;
    course_id = made.course->id;
    QDir().mkpath(dir.filePath("src"));
    QDir().mkpath(dir.filePath("out"));
    // Small videos, large enough that encrypting and sending each takes a while.
    for (int i = 1; i <= 3; ++i) {
        const QString path = dir.filePath(QString("src/part %1.mp4").arg(i));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", QString("testsrc=duration=%1:size=640x480:rate=25").arg(14 + i), "-c:v",
                        "mpeg4", "-q:v", "2", path}));
        sources << path;
    }
    child_files = sources;
    journal_path = uto::WorkJournal::path_for(app_mgr->user()->account_id());
    QVERIFY(!journal_path.isEmpty());
    // The test's data folder outlives a run: a journal of an earlier one is not this run's.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(journal_path + suffix);
}

QList<uto::JournalEntry> TestWorkCrash::journal_now() {
    uto::WorkJournal journal;
    return journal.open(journal_path) ? journal.entries() : QList<uto::JournalEntry>();
}

bool TestWorkCrash::run_child(const QString& mode, const QString& phase) {
    WorkChild child{server.base_url(), "crash",   "pw-crash", dir.filePath("out"),
                    section->uuid,     course_id, child_files};
    const bool killed = child.run(mode, phase);
    child_exit = child.exit_code;
    return killed;
}

tree::ItemList TestWorkCrash::server_files() {
    return section_files(section);
}

void TestWorkCrash::killed_and_resumed() {
    QVERIFY(run_child("start", "encrypting"));
    QCOMPARE(journal_now().size(), 3);
    bool encrypting = false;
    for (const uto::JournalEntry& entry : journal_now()) encrypting = encrypting || entry.output_size < 0;
    QVERIFY(encrypting);
    QVERIFY(run_child("resume", "uploading"));
    QVERIFY(run_child("resume", "registering"));
    bool between = false;
    for (const uto::JournalEntry& entry : journal_now()) between = between || (entry.uploaded && !entry.registered);
    QVERIFY(between);

    // What was encrypted by now must not be encrypted again.
    QHash<QString, QDateTime> finished_outputs;
    for (const uto::JournalEntry& entry : journal_now()) {
        if (entry.output_size >= 0)
            finished_outputs.insert(entry.output_path, QFileInfo(entry.output_path).lastModified());
    }
    QVERIFY(!run_child("resume", {}));
    QCOMPARE(child_exit, 0);
    for (auto it = finished_outputs.begin(); it != finished_outputs.end(); ++it)
        QCOMPARE(QFileInfo(it.key()).lastModified(), it.value());

    const QList<uto::JournalEntry> entries = journal_now();
    QCOMPARE(entries.size(), 3);
    QVERIFY2(host.sign_in("crash", "pw-crash"), qPrintable(host.error()));
    const tree::ItemList files = server_files();
    QCOMPARE(files.size(), 3);
    QSet<QString> uuids;
    for (tree::ItemData* file : files) uuids.insert(file->uuid);
    QCOMPARE(uuids.size(), 3);
    for (const uto::JournalEntry& entry : entries) {
        QVERIFY(entry.registered);
        QVERIFY(uuids.contains(entry.uuid));
        const tree::ItemData* file = nullptr;
        for (tree::ItemData* f : files) {
            if (f->uuid == entry.uuid)
                file = f;
        }
        const QByteArray local = file_bytes(entry.output_path);
        QCOMPARE(sha256(local), entry.output_sha256.toUtf8());
        const QByteArray held = http_get(file->download_url);
        QCOMPARE(held.size(), local.size());
        QVERIFY(held == local);
        QVERIFY(opens_to(*file, course_id, held, entry.source_path, dir.path()));
    }
    // The server keeps no upload that was left behind unfinished by these runs beyond the three.
    QCOMPARE(server.query("SELECT count(*) FROM uploads WHERE complete = 1").value(0).value(0), QString("3"));
}

bool TestWorkCrash::put_on_server(const QString& key, const QByteArray& bytes, qint64 total) {
    auto* net = dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"));
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(60);
    const httplib::Headers auth{{"Authorization", "Bearer " + net->access_token()}};
    const std::string path = "/upload/" + key.toStdString();
    // The killed program's request may hold the key a moment longer.
    if (!QTest::qWaitFor(
            [&] {
                auto gone = client.Delete(path.c_str(), auth);
                return gone && gone->status == 204;
            },
            20000))
        return false;
    if (bytes.isEmpty())
        return true;
    httplib::Headers headers = auth;
    headers.emplace("Upload-Offset", "0");
    headers.emplace("Upload-Length", std::to_string(total));
    headers.emplace("Upload-Metadata", "sha256-follows");
    auto put = client.Patch(path.c_str(), headers, bytes.toStdString(), "application/offset+octet-stream");
    return put && put->status == 204 && server_offset(key) == bytes.size();
}

qint64 TestWorkCrash::server_offset(const QString& key) {
    auto* net = dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"));
    httplib::Client client("127.0.0.1", server.port());
    auto head = client.Head(("/upload/" + key.toStdString()).c_str(),
                            httplib::Headers{{"Authorization", "Bearer " + net->access_token()}});
    return head && head->status == 200 ? std::stoll(head->get_header_value("Upload-Offset")) : -1;
}

void TestWorkCrash::killed_mid_file_goes_on_where_it_stood_data() {
    // Where the disk and the server stand when the program starts again, in
    // segments after the journal's checkpoint (bytes more within the next one);
    // -1 for the disk: as the kill left it; -1 for the server: likewise.
    QTest::addColumn<int>("disk_segments");
    QTest::addColumn<int>("disk_bytes");
    QTest::addColumn<int>("server_segments");
    QTest::addColumn<int>("server_bytes");
    QTest::addColumn<bool>("foreign");  // the server's bytes after the disk's are another file's
    QTest::newRow("as the kill left both") << -1 << 0 << -1 << 0 << false;
    QTest::newRow("the server behind the disk") << -1 << 0 << -1 << -4321 << false;
    QTest::newRow("the server where the disk ends") << 2 << 0 << 2 << 0 << false;
    QTest::newRow("the disk cut back before the server (a torn segment)") << 0 << 100 << 3 << 777 << false;
    QTest::newRow("the server ahead with another file's bytes") << 0 << 100 << 3 << 777 << true;
}

void TestWorkCrash::killed_mid_file_goes_on_where_it_stood() {
    QFETCH(int, disk_segments);
    QFETCH(int, disk_bytes);
    QFETCH(int, server_segments);
    QFETCH(int, server_bytes);
    QFETCH(bool, foreign);
    // The child stops itself once the journal holds a checkpoint of 32 segments.
    // The library reports a checkpoint when its flush behind the writes is done,
    // and the report reaches the window's thread, which stops the child, through
    // its event queue: on a busy machine the encryption of the rest (and the
    // flush at its end) may come first, and the kill then finds the file whole.
    // Such a run missed its moment: its work is given up, and the row begins
    // again with a new file.
    static int row = 0;
    QString source;
    uto::JournalEntry entry;
    QStringList parts;
    for (int attempt = 1;; ++attempt) {
        // Large enough for two checkpoints (one every 16 MiB on the disk) and more after them.
        source = dir.filePath(QString("src/lecture %1.mkv").arg(++row));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=14:size=320x240:rate=25", "-c:v", "rawvideo",
                        "-pix_fmt", "yuv420p", source}));
        child_files = QStringList{source};
        const bool stopped = run_child("start", "checkpoint");
        child_files = sources;
        for (const uto::JournalEntry& e : journal_now()) {
            if (e.source_path == source)
                entry = e;
        }
        const QFileInfo output(entry.output_path);
        parts =
            QDir(output.path()).entryList({"." + output.fileName() + ".*.part"}, QDir::Files | QDir::Hidden);
        if (stopped && !parts.isEmpty())
            break;
        qInfo("attempt %d: the child %s after its file was whole; its work is given up", attempt,
              stopped ? "stopped" : "ended");
        QVERIFY(attempt < 3);
        QVERIFY(!run_child("discard", {}));
        QCOMPARE(child_exit, 0);
    }
    const qint64 segments = checkpoint_segments(entry.checkpoint);
    QVERIFY2(segments >= 32, qPrintable(entry.checkpoint));
    QDir out(QFileInfo(entry.output_path).path());
    QCOMPARE(parts.size(), 1);
    const QString part = out.filePath(parts[0]);
    QByteArray left = file_bytes(part);
    const QByteArray plain = file_bytes(source);
    const QByteArray whole = fixture::fresh_encryption(left, plain, content_key(entry.uuid, entry.course_id));
    QVERIFY(!whole.isEmpty());
    QCOMPARE(left.size(), whole.size());  // its whole size was set aside at the start
    const qint64 segment = fixture::kSegment + 16;
    const qint64 at = fixture::header_size(left) + segments * segment;
    QVERIFY(left.left(int(at)) == whole.left(int(at)));  // what the checkpoint says is there

    if (disk_segments >= 0) {
        // Everything after this is lost, as with a power cut before the page cache went to the disk.
        const qint64 disk = at + disk_segments * segment + disk_bytes;
        left = whole.left(int(disk)) + QByteArray(whole.size() - int(disk), '\0');
        QFile cut(part);
        QVERIFY(cut.open(QIODevice::WriteOnly) && cut.write(left) == left.size());
    }
    if (server_segments >= 0 || server_bytes != 0) {
        const qint64 held = (server_segments >= 0 ? at + server_segments * segment : at) + server_bytes;
        QByteArray bytes = whole.left(int(held));
        if (foreign)
            bytes.replace(int(at), int(held - at), QByteArray(int(held - at), 'x'));
        QVERIFY(put_on_server(entry.upload_key, bytes, whole.size()));
    }
    const qint64 before_resume = server_offset(entry.upload_key);
    QVERIFY(before_resume >= 0);
    const qint64 sent_before = relay->forwarded();

    QVERIFY(!run_child("resume", {}));
    QCOMPARE(child_exit, 0);
    const qint64 sent = relay->forwarded() - sent_before;
    qInfo("the server held %lld of %lld bytes; %lld were sent after the kill", before_resume,
          qint64(whole.size()), sent);
    // Bytes found to be another file's are replaced by the whole file, sent once.
    QVERIFY2(sent <= whole.size() - (foreign ? 0 : before_resume) + segment,
             qPrintable(QString::number(sent)));

    // The file is the one a single run makes with the same salt, under the same key, and decrypts to its
    // source.
    uto::JournalEntry done;
    for (const uto::JournalEntry& e : journal_now()) {
        if (e.uuid == entry.uuid)
            done = e;
    }
    QVERIFY(done.registered);
    QCOMPARE(done.upload_key, entry.upload_key);
    QVERIFY(file_bytes(entry.output_path) == whole);
    QVERIFY(
        out.entryList({"." + QFileInfo(entry.output_path).fileName() + ".*.part"}, QDir::Files | QDir::Hidden)
            .isEmpty());
    QVERIFY2(host.sign_in("crash", "pw-crash"), qPrintable(host.error()));
    const tree::ItemData* file = nullptr;
    for (tree::ItemData* f : server_files()) {
        if (f->uuid == entry.uuid)
            file = f;
    }
    QVERIFY(file);
    QCOMPARE(file->md5, md5_hex(whole));
    const QByteArray held = http_get(file->download_url);
    QVERIFY(held == whole);
    QVERIFY(opens_to(*file, course_id, held, source, dir.path()));
}

void TestWorkCrash::killed_mid_upload_to_object_storage_data() {
    // What became of the multipart upload between the kill and the next run.
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("as the kill left it") << "nothing";
    QTest::newRow("a part held is another file's") << "foreign part";
    QTest::newRow("aborted, another upload of the key open") << "aborted";
    QTest::newRow("given up (放弃)") << "given up";
}

void TestWorkCrash::killed_mid_upload_to_object_storage() {
    if (TestServer::on_bucket())
        QSKIP("the upload goes straight to object storage: the server's own storage plays no part");
    QFETCH(QString, meanwhile);
    if (!store) {
        store = std::make_unique<CephStore>();
        QString error;
        QVERIFY2(store->start(error), qPrintable(error));
        // In front of the store: it counts the bytes the program sends there.
        store_relay = std::make_unique<FaultyRelay>(store->endpoint().section(':', -1).toInt(),
                                                    FaultyRelay::Fault::none, "PUT");
        qputenv("UTO_OSS_SECRET", store->secret().toUtf8());
        const QString relayed = QString("http://127.0.0.1:%1").arg(store_relay->port());
        const QString stored = store->endpoint() + "/" + CephStore::bucket + "/";
        QVERIFY(
            server.add_account("crash-oss", "pw-oss",
                               {"--upload-type", "2", "--ali-accessid", store->access_id(), "--ali-bucket",
                                CephStore::bucket, "--ali-endpoint", relayed, "--ali-imgdomain", stored,
                                "--ali-videodomain", stored, "--ali-savepath", ""}));
        QVERIFY2(host.sign_in("crash-oss", "pw-oss"), qPrintable(host.error()));
        QVERIFY(make_course_section("oss", made));
    }
    QVERIFY2(host.sign_in("crash-oss", "pw-oss"), qPrintable(host.error()));
    const QString oss_journal = uto::WorkJournal::path_for(app_mgr->user()->account_id());
    static int row = 0;
    const QString source = dir.filePath(QString("src/bucket lecture %1.mkv").arg(++row));
    // About 40 MB: eight parts of 5 MiB.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=14:size=320x240:rate=25", "-c:v", "rawvideo",
                    "-pix_fmt", "yuv420p", source}));
    WorkChild child{server.base_url(),  "crash-oss",     "pw-oss", dir.filePath("out"),
                    made.section->uuid, made.course->id, {source}};
    child.oss_dialect = "s3";
    QVERIFY(child.run("start", "multipart"));

    uto::JournalEntry entry;
    {
        uto::WorkJournal journal;
        QVERIFY(journal.open(oss_journal));
        for (const uto::JournalEntry& e : journal.entries())
            if (e.source_path == source)
                entry = e;
    }
    QVERIFY(entry.output_size > 0 && !entry.uploaded);
    const QString id = QRegularExpression(" id=(\\S+) ").match(entry.multipart).captured(1);
    QVERIFY2(!id.isEmpty(), qPrintable(entry.multipart));
    const QByteArray whole = file_bytes(entry.output_path);
    QCOMPARE(qint64(whole.size()), entry.output_size);
    const QDateTime written = QFileInfo(entry.output_path).lastModified();
    const QString object = QString("/%1/%2").arg(CephStore::bucket, entry.upload_key);
    // The parts the store holds: their sizes by number.
    QMap<int, qint64> parts;
    QByteArray listing;
    QCOMPARE(store->request("GET", object + "?uploadId=" + id, &listing), 200);
    QRegularExpression part("<Part>.*?<PartNumber>(\\d+)</PartNumber>.*?<Size>(\\d+)</Size>");
    for (auto it = part.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        parts.insert(m.captured(1).toInt(), m.captured(2).toLongLong());
    }
    QVERIFY2(!parts.isEmpty(), listing.constData());
    qint64 held = 0;
    for (qint64 size : parts) held += size;
    const qint64 part_size = 5 << 20;
    QString other;
    if (meanwhile == "foreign part") {
        QCOMPARE(store->request(
                     "PUT", QString("%1?partNumber=%2&uploadId=%3").arg(object).arg(parts.firstKey()).arg(id),
                     nullptr, QByteArray(int(parts.first()), 'x')),
                 200);
        held -= parts.first();
    } else if (meanwhile == "aborted") {
        QCOMPARE(store->request("DELETE", object + "?uploadId=" + id), 204);
        QByteArray answer;
        QCOMPARE(store->request("POST", object + "?uploads=", &answer), 200);
        other = QRegularExpression("<UploadId>([^<]+)</UploadId>").match(answer).captured(1);
        QVERIFY(!other.isEmpty());
        held = 0;
    }
    if (meanwhile == "given up") {
        QVERIFY(!child.run("discard", {}));
        QCOMPARE(child.exit_code, 0);
        QStringList open;
        QVERIFY(store->open_uploads(entry.upload_key, open));
        QCOMPARE(open, QStringList());
        QVERIFY(store->object(entry.upload_key).isNull());
        return;
    }
    const qint64 sent_before = store_relay->forwarded();

    QVERIFY(!child.run("resume", {}));
    QCOMPARE(child.exit_code, 0);
    const qint64 sent = store_relay->forwarded() - sent_before;
    qInfo("%s: the store held %lld of %lld bytes; %lld were sent after the kill", qPrintable(meanwhile), held,
          qint64(whole.size()), sent);
    QVERIFY2(sent <= whole.size() - held + part_size, qPrintable(QString::number(sent)));
    QCOMPARE(QFileInfo(entry.output_path).lastModified(), written);  // not encrypted again

    uto::JournalEntry done;
    {
        uto::WorkJournal journal;
        QVERIFY(journal.open(oss_journal));
        for (const uto::JournalEntry& e : journal.entries())
            if (e.uuid == entry.uuid)
                done = e;
    }
    QVERIFY(done.registered);
    QCOMPARE(done.upload_key, entry.upload_key);
    QVERIFY(done.multipart.isEmpty());
    // The object is the local file, joined from its parts: the store's ETag says
    // so, a read-back shows it, and it decrypts to the source.
    QCOMPARE(store->object_etag(entry.upload_key), CephStore::joined_etag(whole, part_size));
    QVERIFY2(host.sign_in("crash-oss", "pw-oss"), qPrintable(host.error()));
    const tree::ItemData* file = nullptr;
    for (tree::ItemData* f : section_files(made.section)) {
        if (f->uuid == entry.uuid)
            file = f;
    }
    QVERIFY(file);
    QCOMPARE(file->download_url, store->endpoint() + object);
    const QByteArray held_object = store->object(entry.upload_key);  // the bucket is not public
    QVERIFY(held_object == whole);
    QVERIFY(opens_to(*file, made.course->id, held_object, source, dir.path()));
    // Nothing of this run is left open; the upload that was not its own is, and goes with the test.
    QStringList open;
    QVERIFY(store->open_uploads(entry.upload_key, open));
    QCOMPARE(open, other.isEmpty() ? QStringList() : QStringList{entry.upload_key});
    if (!other.isEmpty())
        QCOMPARE(store->request("DELETE", object + "?uploadId=" + other), 204);
    QVERIFY(store->remove(entry.upload_key));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (is_work_child())
        return drive_work_child();
    TestWorkCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workcrash.moc"

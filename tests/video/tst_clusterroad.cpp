// The program's road from the add-video dialog to uploaded files, against the
// course server as a cluster: two instances on one PostgreSQL database behind
// HAProxy, the files in a shared folder or (UTO_TEST_STORAGE=s3) a bucket.
// Every request may land on either instance; then the instance that receives
// an upload is killed in the middle of it, and (in a bucket) the store's
// gateway is killed and started again in the middle of another, and the road
// must still end with the stored bytes equal to the local files.
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <signal.h>
#include <memory>
#include "course/data/treejson.h"
#include "course/items/videoitem.h"
#include "course/others/addvideoform.h"
#include "course/others/videotablewidget.h"
#include "historycheck.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "testserver.h"
#include "ui_addvideoform.h"

namespace {

// Bytes received so far by each established TCP socket of each process in
// `pids`, keyed by pid and then by the socket's two addresses. Read from the
// kernel (ss), so the test learns which instance receives an upload without
// asking the server.
using SocketBytes = QHash<qint64, QHash<QString, qint64>>;

SocketBytes received_by_socket(const QList<qint64>& pids) {
    QProcess ss;
    ss.start("ss", {"-tnpiH", "state", "established"});
    ss.waitForFinished(5000);
    const QStringList lines = QString::fromUtf8(ss.readAllStandardOutput()).split('\n');
    static const QRegularExpression owner("pid=(\\d+),");
    static const QRegularExpression received("bytes_received:(\\d+)");
    SocketBytes bytes;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch by = owner.match(lines[i]);
        if (!by.hasMatch() || !pids.contains(by.captured(1).toLongLong()))
            continue;
        const QStringList fields = lines[i].simplified().split(' ');
        const QString key = fields.value(2) + " " + fields.value(3);
        const QRegularExpressionMatch count = received.match(lines[i + 1]);
        bytes[by.captured(1).toLongLong()][key] = count.hasMatch() ? count.captured(1).toLongLong() : 0;
    }
    return bytes;
}

// How many bytes the process received since `before` (sockets opened since count whole).
qint64 received_since(const SocketBytes& before, const SocketBytes& now, qint64 pid) {
    qint64 total = 0;
    const QHash<QString, qint64> earlier = before.value(pid);
    const QHash<QString, qint64> later = now.value(pid);
    for (auto it = later.begin(); it != later.end(); ++it) total += it.value() - earlier.value(it.key(), 0);
    return total;
}

}  // namespace

class TestClusterRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void road();
    void upload_survives_a_killed_instance();
    void upload_survives_a_restarted_store();

private:
    // A new local file of `size` bytes: the test video, then random bytes.
    QString large_file(const QString& name, int size, quint32 seed);
    // Starts the dialog over `paths`; `while_running` is called every few
    // milliseconds until the list stops. The boxes it showed.
    QStringList run_dialog(const QStringList& paths, const std::function<void()>& while_running = {});
    // Each listed file's stored bytes equal the local file that was uploaded.
    void stored_equal_local(int expected_files);
    // The history check: every file the dialog's rows tell registered is
    // listed by the server with its local bytes, and no listed record lacks its bytes.
    void history_holds();
    // The run that met a fault told success, every row is finished, the
    // section lists `expected_files` with the local bytes, and the history holds.
    void ended_whole(const QStringList& boxes, int expected_files);

    std::unique_ptr<TestServer> server;  // made once the environment asks for the cluster
    ProgramHost host;
    QTemporaryDir dir;
    QString video;
    CourseSection made;
    AddVideoForm* dialog = nullptr;
};

void TestClusterRoad::initTestCase() {
    qRegisterMetaType<tree::ItemList>();
    qputenv("UTO_TEST_DB", "postgresql");
    qputenv("UTO_TEST_INSTANCES", "2");
    server = std::make_unique<TestServer>();
    QVERIFY2(server->start(), qPrintable(server->error()));
    QCOMPARE(server->instance_pids().size(), 2);
    QVERIFY(server->add_account("flow", "pw-flow"));
    QVERIFY2(host.start(*server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("flow", "pw-flow"), qPrintable(host.error()));
    QVERIFY(make_course_section("cluster", made));
    video = dir.filePath("src/lesson.mp4");
    QDir().mkpath(dir.filePath("src"));
    QDir().mkpath(dir.filePath("out"));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-c:v", "mpeg4", video}));
    dialog = new AddVideoForm;
}

QStringList TestClusterRoad::run_dialog(const QStringList& paths,
                                        const std::function<void()>& while_running) {
    MessageRecorder boxes;
    dialog->set_target(made.course->id, made.section, "course/chapter/section", 0);
    dialog->apply_save_path(dir.filePath("out"));
    dialog->add_files(paths);
    QSignalSpy finished(dialog, &AddVideoForm::sg_finished);
    dialog->form()->pushButton_encrypt_upload->click();
    QDeadlineTimer deadline(400000);
    while (finished.isEmpty() && !deadline.hasExpired()) {
        if (while_running)
            while_running();
        finished.wait(20);
    }
    QStringList texts;
    for (const uto::MessageRequest& box : boxes.boxes()) texts << box.text;
    return texts;
}

void TestClusterRoad::stored_equal_local(int expected_files) {
    const tree::ItemList files = section_files(made.section);
    QCOMPARE(files.size(), expected_files);
    for (tree::ItemData* file : files) {
        QVERIFY(file->upload_finished);
        QCOMPARE(file->file_type, 0);
        // Fetched through the proxy: whichever instance answers reads the shared store.
        const QByteArray held = http_get(file->download_url);
        const QByteArray local = file_bytes(file->uto_path);
        QCOMPARE(held.size(), local.size());
        QCOMPARE(md5_hex(held), md5_hex(local));
        QCOMPARE(file->md5, md5_hex(local));
    }
}

void TestClusterRoad::history_holds() {
    HistoryCheck history;
    for (int row = 0; row < dialog->table()->rowCount(); ++row) {
        const VideoItem* job = dialog->table()->job_of_row(row);
        if (job && job->state() == VideoItem::kFinished)
            history.acknowledged(job->data()->uuid, job->uto_path());
    }
    for (const tree::ItemData* file : section_files(made.section))
        history.listed(file->uuid, file->upload_finished, file->md5, http_get(file->download_url));
    const QStringList findings = history.findings();
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join("\n")));
}

void TestClusterRoad::ended_whole(const QStringList& boxes, int expected_files) {
    QVERIFY2(dialog->table()->all_finished(), qPrintable(boxes.join(" | ")));
    QCOMPARE(boxes.join(" | "), QString("加密并上传完成！"));
    stored_equal_local(expected_files);
    history_holds();
}

void TestClusterRoad::road() {
    const QString second = dir.filePath("src/lesson two.mp4");
    QVERIFY(QFile::copy(video, second));
    QCOMPARE(run_dialog({video, second}).join(" | "), QString("加密并上传完成！"));
    QVERIFY(dialog->table()->all_finished());
    stored_equal_local(2);
    const tree::ItemList files = section_files(made.section);
    const QByteArray held = http_get(files[0]->download_url);
    QVERIFY(opens_to(*files[0], made.course->id, held, video, dir.path()));
}

// The instance that receives the large file is killed once it has taken a
// good part of it: the upload module asks again, the proxy sends it to the
// other instance, which tells the offset the shared store holds, and the rest
// goes there.
QString TestClusterRoad::large_file(const QString& name, int size, quint32 seed) {
    const QString large = dir.filePath("src/" + name);
    QByteArray bytes = file_bytes(video);
    bytes.resize(size);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data() + (1 << 20)), (size - (1 << 20)) / 4);
    QFile out(large);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == size ? large : QString();
}

void TestClusterRoad::upload_survives_a_killed_instance() {
    const int size = 256 << 20;
    const QString large = large_file("long lesson.mp4", size, 29);
    QVERIFY(!large.isEmpty());

    const QList<qint64> pids = server->instance_pids();
    const SocketBytes before = received_by_socket(pids);
    // The most each socket was seen to hold: a socket closed between two
    // looks keeps what it was last seen with.
    SocketBytes seen = before;
    qint64 killed = 0;
    const QStringList boxes = run_dialog({large}, [&] {
        const SocketBytes now = received_by_socket(pids);
        for (auto by_pid = now.begin(); by_pid != now.end(); ++by_pid)
            for (auto it = by_pid.value().begin(); it != by_pid.value().end(); ++it)
                seen[by_pid.key()][it.key()] = std::max(seen[by_pid.key()].value(it.key()), it.value());
        for (qint64 pid : pids) {
            const qint64 received = received_since(before, seen, pid);
            if (!killed && received >= (96 << 20)) {
                qInfo("killing the instance that received %lld of %d bytes", received, size);
                QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
                killed = pid;
            }
        }
    });
    QVERIFY2(killed, "no instance was seen receiving the upload");
    ended_whole(boxes, 3);
    // The other instance took the rest from the stored offset, not the whole
    // file again. What the dead one had received but not yet stored is sent
    // again: in the bucket up to four parts of 8 MiB (three on their way,
    // one filling) and what the kernel held for it, about 44 MiB.
    const qint64 survivor = pids[0] == killed ? pids[1] : pids[0];
    const qint64 taken = received_since(before, seen, survivor);
    qInfo("the other instance received %lld bytes", taken);
    QVERIFY2(taken < size - (24 << 20), qPrintable(QString::number(taken)));
}

// The store's gateway dies while an instance sends it the parts of a large
// file and comes back a moment later: the instance answers 503 meanwhile, the
// upload module asks again, and the upload goes on from the parts the store
// kept.
void TestClusterRoad::upload_survives_a_restarted_store() {
    if (!TestServer::on_bucket())
        QSKIP("the files are in a bucket only with UTO_TEST_STORAGE=s3");
    // Large enough that the test sees the upload under way between two looks
    // even on a busy machine (a file of 96 MiB once went whole between them).
    const int size = 256 << 20;
    const QString large = large_file("lesson in the store.mp4", size, 31);
    QVERIFY(!large.isEmpty());
    const QList<qint64> pids = server->instance_pids();
    const SocketBytes before = received_by_socket(pids);
    bool restarted = false;
    QStringList before_restart;  // the requests the first gateway answered
    const QStringList boxes = run_dialog({large}, [&] {
        if (restarted)
            return;
        const SocketBytes now = received_by_socket(pids);
        qint64 received = 0;
        for (qint64 pid : pids) received += received_since(before, now, pid);
        if (received < (64 << 20))
            return;
        QVERIFY2(received < size, "the whole file went between two looks");
        qInfo("restarting the store's gateway after %lld of %d bytes", received, size);
        QVERIFY(server->bucket()->kill_gateway());
        before_restart = server->bucket()->log().split('\n');
        QThread::msleep(500);
        QVERIFY(server->bucket()->start_gateway());
        restarted = true;
    });
    QVERIFY2(restarted, "no instance was seen receiving the upload");
    ended_whole(boxes, 4);
    // The file's parts went to both gateways.
    const QString key = QRegularExpression::escape(section_files(made.section).last()->upload_key);
    const QRegularExpression part("^\"PUT /[^ ]*" + key + "\\?partNumber=");
    const QStringList after_restart = server->bucket()->log().split('\n').mid(before_restart.size());
    QVERIFY(!before_restart.filter(part).isEmpty());
    QVERIFY(!after_restart.filter(part).isEmpty());
}

QTEST_MAIN(TestClusterRoad)
#include "tst_clusterroad.moc"

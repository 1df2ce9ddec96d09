// The publisher's road for one large video, measured in the real program parts:
// from pressing "开始加密并上传" to the row's "已上传", against the sum of `cp`,
// `md5sum` and `curl -T` to nginx's WebDAV PUT (started by the script) of the
// same file in the same run, so that the reference does not move with the
// course server; with the longest stretch the event loop was kept from running
// and the process's peak memory. The stored bytes of every upload are checked.
// Driven by scripts/bench-road; not a test.
//   uto_roadbench SIZE_MIB ROUNDS WORK_DIR
#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "benchsource.h"
#include "course/items/videoitem.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/others/addvideoform.h"
#include "course/others/videotablewidget.h"
#include "frame/messagebox.h"
#include "frame/net/netmgr.h"
#include "programhost.h"
#include "share/iconfig.h"
#include "frame/mgr.h"
#include "frame/platform/platform.h"
#include "testserver.h"
#include "ui_addvideoform.h"

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "bench-road: %s\n", why);
    std::exit(1);
}

bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // Sleeps between events like a window's own loop; a spinning loop would take
    // a processor away from the work being measured.
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// True when both files hold the same bytes.
bool same_file(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start("cmp", {"-s", a, b});
    return cmp.waitForFinished(-1) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

// True when a file in `folder` holds the bytes of `file`.
bool stored_on(const QString& folder, const QString& file) {
    const qint64 size = QFileInfo(file).size();
    for (const QFileInfo& stored : QDir(folder).entryInfoList(QDir::Files))
        if (stored.size() == size && same_file(stored.filePath(), file))
            return true;
    return false;
}

double run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A short real video followed by random bytes up to the size: the program
// refuses a file with nothing to play, and random bytes do not compress.
// Processor time (user + system) of this process, and of another one by its pid.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15, the 12th and 13th after the name.
    return fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK) : 0;
}

// Seconds the machine's processors spent idle, and of those waiting for the disk,
// summed over them.
struct Idle {
    double all = 0, disk = 0;
};
Idle machine_idle() {
    QFile stat("/proc/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() <= 5)
        return {};
    const double tick = sysconf(_SC_CLK_TCK);
    return {(fields[4].toDouble() + fields[5].toDouble()) / tick, fields[5].toDouble() / tick};
}

bool run_job(NetObject* job, const std::function<void()>& start) {
    bool done = false;
    QObject::connect(job, &NetObject::sg_finished, [&done] { done = true; });
    start();
    return wait_for([&] { return done; }, 15000);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    uto::platform::size_thread_pool();
    std::printf("processors this process may use: %d (the thread pool's size); the machine has %d\n",
                uto::platform::usable_processors(), QThread::idealThreadCount());
    if (argc < 4)
        fail("usage: uto_roadbench SIZE_MIB ROUNDS WORK_DIR");
    const qint64 mib = QByteArray(argv[1]).toLongLong();
    const int rounds = QByteArray(argv[2]).toInt();
    const QString work = QString::fromLocal8Bit(argv[3]);
    uto::set_message_handler([](const uto::MessageRequest& box) {
        std::fprintf(stderr, "box: %s\n", qPrintable(box.text));
        return 0;
    });

    const QString nginx_url = qEnvironmentVariable("UTO_BENCH_NGINX_URL");
    const QString nginx_dav = qEnvironmentVariable("UTO_BENCH_NGINX_DAV");
    if (nginx_url.isEmpty() || nginx_dav.isEmpty())
        fail("run through scripts/bench-road: it starts nginx");
    TestServer server;
    if (!server.start() || !server.add_account("bench", "bench pass", {"--quota", "1099511627776"}))
        fail("the course server did not start");
    ProgramHost host;
    if (!host.start(server) || !host.sign_in("bench", "bench pass"))
        fail("sign-in failed");
    auto* course = new tree::ItemData;
    course->uuid = "bench-course";
    course->name = "bench";
    course->category = tree::kCourse;
    course->parent_uuid = "0";
    auto* add_course = NetMgr::instance()->create_job<AddCourseEx>();
    if (!run_job(add_course, [&] { add_course->start(course, nullptr); }))
        fail("no course");
    auto* section = new tree::ItemData;
    section->uuid = "bench-section";
    section->name = "s";
    section->category = tree::kSection;
    section->parent_uuid = course->uuid;
    auto* add = NetMgr::instance()->create_job<AddCourse>();
    if (!run_job(add, [&] { add->start({section}); }))
        fail("no section");

    const QString source = work + "/road-source.mp4";
    const QString out = work + "/road-out";
    QDir().mkpath(out);
    if (!write_bench_source(source, mib))
        fail("cannot write the source video");
    run_tool("cat", {source});  // all contenders read from the page cache

    AddVideoForm dialog;
    int account = 0;
    const QString token = server.sign_in("bench", "bench pass", &account);
    // One small file through the whole road first, unmeasured: the first run pays
    // for what happens once (lazy set-ups, code read from the disk), and emptying
    // the page cache keeps code that has run, not code that never did.
    {
        const QString warm = work + "/road-warm-up.mp4";
        if (!write_bench_source(warm, 8))
            fail("cannot write the warm-up video");
        dialog.set_target(course->id, section, "bench", 0);
        dialog.apply_save_path(out);
        dialog.add_files({warm});
        VideoItem* job = dialog.table()->job_of_row(0);
        dialog.form()->pushButton_encrypt_upload->click();
        if (!wait_for([job] { return job->state() == VideoItem::kFinished || job->state() == VideoItem::kFailed; },
                      60000))
            fail("the warm-up did not finish");
        QFile::remove(warm);
        QFile::remove(out + "/road-warm-up.mp4.uto6");
    }
    std::vector<double> ours, reference, registered;
    qint64 worst_gap_ms = 0;
    for (int round = 0; round < rounds; ++round) {
        // The reference: the same bytes copied, digested and sent by the usual tools.
        settle_machine(source);
        const double cp = run_tool("cp", {source, work + "/road-copy"});
        QFile::remove(work + "/road-copy");
        settle_machine(source);
        const double md5 = run_tool("md5sum", {source});
        const QString key = QString("%1-bench-%2.bin").arg(account).arg(round);
        settle_machine(source);
        const double curl = run_tool("curl", {"-sSf", "-o", "/dev/null", "-T", source, nginx_url + "/dav/" + key});
        if (cp < 0 || md5 < 0 || curl < 0 || !same_file(source, nginx_dav + "/" + key))
            fail("a reference tool failed");
        QFile::remove(nginx_dav + "/" + key);
        reference.push_back(cp + md5 + curl);
        // The course server's own figure for the same transfer, outside the reference.
        settle_machine(source);
        const double server_cpu_before_curl = process_cpu_seconds(server.pid());
        const double curl_ours = run_tool(
            "curl", {"-sSf", "-o", "/dev/null", "-T", source, "-X", "PATCH", "-H", "Authorization: Bearer " + token,
                     "-H", "Upload-Offset: 0", "-H", QString("Upload-Length: %1").arg(QFileInfo(source).size()),
                     "-H", "Content-Type: application/offset+octet-stream", server.base_url() + "/upload/" + key});
        const double server_cpu_for_curl = process_cpu_seconds(server.pid()) - server_cpu_before_curl;
        if (curl_ours < 0 || !same_file(source, server.storage_dir() + "/upload/" + key))
            fail("curl -T to the course server failed");
        QFile::remove(server.storage_dir() + "/upload/" + key);

        // Ours, with a watch on the event loop.
        dialog.set_target(course->id, section, "bench", 0);
        dialog.apply_save_path(out);
        dialog.add_files({source});
        VideoItem* job = dialog.table()->job_of_row(0);
        // Choosing the folder and the file stores settings, which the settings object
        // writes to disk (with a flush) on its next event: part of choosing, not of the run.
        QApplication::processEvents();
        settle_machine(source);
        QElapsedTimer gap;
        gap.start();
        qint64 round_gap = 0;
        double gap_at = 0;  // seconds into the round when the longest gap ended
        double encrypted_at = 0;  // when the encryption's end reached the row
        QString gap_stage;
        QElapsedTimer clock;
        // The upload may end before the file on disk is flushed and named: either can come first.
        const auto note_encrypted = [&] {
            if (encrypted_at == 0 && job->file_sha256().size() == 64)
                encrypted_at = clock.nsecsElapsed() / 1e9;
        };
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const qint64 this_gap = gap.restart();
            note_encrypted();
            if (this_gap > round_gap) {
                round_gap = this_gap;
                gap_at = clock.nsecsElapsed() / 1e9;
                const VideoItem::RowTexts texts = job->row_texts();
                gap_stage = texts.encrypt + " | " + texts.upload;
            }
        });
        watch.start(5);
        const double own_cpu = own_cpu_seconds(), server_cpu = process_cpu_seconds(server.pid());
        const Idle idle = machine_idle();
        clock.start();
        dialog.form()->pushButton_encrypt_upload->click();
        if (!wait_for([&] { return note_encrypted(), job->upload_finished(); }, 3600000))
            fail("the upload did not finish");
        ours.push_back(clock.nsecsElapsed() / 1e9);
        if (!wait_for([&] {
                note_encrypted();
                return job->state() == VideoItem::kFinished || job->state() == VideoItem::kFailed;
            }, 60000))
            fail("the registration did not finish");
        registered.push_back(clock.nsecsElapsed() / 1e9);
        watch.stop();
        worst_gap_ms = std::max(worst_gap_ms, round_gap);
        const Idle idle_after = machine_idle();
        std::printf("round %d: processor time: program %.2f s, course server %.2f s, idle %.2f s "
                    "(waiting for the disk %.2f s) of %d processors; course server for curl -T %.2f s in %.2f s\n",
                    round + 1, own_cpu_seconds() - own_cpu, process_cpu_seconds(server.pid()) - server_cpu,
                    idle_after.all - idle.all, idle_after.disk - idle.disk, QThread::idealThreadCount(),
                    server_cpu_for_curl, curl_ours);
        // A fast wrong answer fails the run: the server holds what the program wrote.
        if (!stored_on(server.storage_dir() + "/upload", job->uto_path()))
            fail("the course server does not hold the protected file");
        std::printf("round %d: ours %.2f s (encrypted %.2f s, registered %.2f s) | cp %.2f + md5sum %.2f + curl -T to nginx %.2f = %.2f s | "
                    "ratio %.2f | longest event-loop gap %lld ms, at %.2f s (%s)\n",
                    round + 1, ours.back(), encrypted_at, registered.back(), cp, md5, curl, reference.back(),
                    ours.back() / reference.back(), static_cast<long long>(round_gap), gap_at,
                    qPrintable(gap_stage));
        std::fflush(stdout);
        QFile::remove(job->uto_path());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The upload may end before the file on disk is flushed and named; the time to
    // the registration includes that, for whoever wants the stricter figure.
    std::printf("median: ours %.2f s, reference %.2f s, ratio %.2f (target <= 0.80); "
                "to the registration %.2f s, ratio %.2f\n",
                median(ours), median(reference), median(ours) / median(reference), median(registered),
                median(registered) / median(reference));
    std::printf("longest event-loop gap: %lld ms (target <= 100); peak memory of the program: %ld MiB (target < 150)\n",
                static_cast<long long>(worst_gap_ms), usage.ru_maxrss / 1024);
    // The lines scripts/bench-all gathers (scripts/lib/figures.sh gives their form).
    std::printf("figure: the road / cp + md5sum + curl -T to nginx | ours %.2f s | reference %.2f s | ratio %.2f | "
                "target <= 0.80\n",
                median(ours), median(reference), median(ours) / median(reference));
    std::printf("figure: longest event-loop gap (ms) | ours %lld | reference - | ratio - | target <= 100\n",
                static_cast<long long>(worst_gap_ms));
    std::printf("figure: the program's peak memory (MiB) | ours %ld | reference - | ratio - | target < 150\n",
                usage.ru_maxrss / 1024);
    QFile::remove(source);
    return 0;
}

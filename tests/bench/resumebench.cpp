// One large video through the whole road (encrypt, upload to the bandwidth
// server, register) in a process of its own, then the same road killed
// (SIGKILL) once the encryption's checkpoint holds 90 % of the file, and taken
// up again by a new process: the resume's time and the bytes it sends, against
// the whole road's in the same run (bytes counted by a relay in front of the
// server). The resumed file is checked against the server's bytes.
// Driven by scripts/bench-resume; not a test.
//   uto_resumebench SIZE_MIB ROUNDS WORK_DIR
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "benchsource.h"
#include "course/data/itemdata.h"
#include "course/items/workjournal.h"
#include "faultyrelay.h"
#include "frame/mgr.h"
#include "programhost.h"
#include "roadhelpers.h"
#include "share/iuser.h"
#include "testserver.h"
#include "workchild.h"

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "bench-resume: %s\n", why);
    std::exit(1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool same_file(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start("cmp", {"-s", a, b});
    return cmp.waitForFinished(-1) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (is_work_child())
        return drive_work_child();
    if (argc < 4)
        fail("usage: uto_resumebench SIZE_MIB ROUNDS WORK_DIR");
    const qint64 mib = QString(argv[1]).toLongLong();
    const int rounds = std::max(1, QString(argv[2]).toInt());
    const QString work = argv[3];

    TestServer server;
    if (!server.start())
        fail("the course server did not start");
    FaultyRelay relay(server.port(), FaultyRelay::Fault::none, "PATCH");
    if (!server.add_account(
            "bench", "bench pass",
            {"--quota", "1099511627776", "--flow-ip", QString("127.0.0.1:%1").arg(relay.port())}))
        fail("no account");
    ProgramHost host;
    if (!host.start(server) || !host.sign_in("bench", "bench pass"))
        fail("sign-in failed");
    CourseSection made;
    if (!make_course_section("bench", made))
        fail("no course");
    const QString journal_path = uto::WorkJournal::path_for(app_mgr->user()->account_id());
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(journal_path + suffix);

    const QString source = work + "/resume-source.mp4";
    const QString out = work + "/resume-out";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    if (!write_bench_source(source, mib))
        fail("cannot write the source video");
    WorkChild child{server.base_url(),  "bench",         "bench pass", out,
                    made.section->uuid, made.course->id, {source}};
    const qint64 segments = (QFileInfo(source).size() + (512 << 10) - 1) / (512 << 10);
    std::vector<double> time_ratios, byte_ratios;
    std::printf("%-6s %10s %10s %12s %12s %8s %8s\n", "round", "whole s", "resume s", "whole MiB",
                "resume MiB", "time", "bytes");
    for (int round = 0; round < rounds; ++round) {
        settle_machine(source);
        QElapsedTimer clock;
        qint64 sent = relay.forwarded();
        clock.start();
        if (child.run("start", {}) || child.exit_code != 0)
            fail("the whole road failed");
        const double whole_s = clock.elapsed() / 1000.0;
        const qint64 whole_bytes = relay.forwarded() - sent;

        child.segments = segments * 9 / 10;
        if (!child.run("start", "checkpoint"))
            fail("the road was not killed at 90 %");
        settle_machine(source);
        sent = relay.forwarded();
        clock.restart();
        if (child.run("resume", {}) || child.exit_code != 0)
            fail("the resumed road failed");
        const double resume_s = clock.elapsed() / 1000.0;
        const qint64 resume_bytes = relay.forwarded() - sent;
        child.segments = 32;

        // The resumed file: the local output is the server's.
        uto::WorkJournal journal;
        if (!journal.open(journal_path) || journal.entries().isEmpty())
            fail("no journal");
        const uto::JournalEntry last = journal.entries().last();
        if (!last.registered ||
            !same_file(last.output_path, server.storage_dir() + "/upload/" + last.upload_key))
            fail("the resumed file is not the server's");
        time_ratios.push_back(resume_s / whole_s);
        byte_ratios.push_back(double(resume_bytes) / double(whole_bytes));
        std::printf("%-6d %10.2f %10.2f %12.1f %12.1f %8.3f %8.3f\n", round + 1, whole_s, resume_s,
                    whole_bytes / 1048576.0, resume_bytes / 1048576.0, time_ratios.back(),
                    byte_ratios.back());
        std::fflush(stdout);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    std::printf("median resume/whole: time %.3f (target <= 0.15), bytes %.3f (target <= 0.11)\n",
                median(time_ratios), median(byte_ratios));
    return 0;
}

// One large video through the whole road (encrypt, upload, register) in a
// process of its own, then the same road killed (SIGKILL) at 90 % and taken up
// again by a new process: the resume's time and the bytes it sends, against
// the whole road's in the same run (bytes counted by a relay in front of the
// store). Two roads: to the bandwidth server, where the upload goes along with
// the encryption and the kill comes once the encryption's checkpoint holds 90 %
// of the file; and a multipart upload straight to object storage (Ceph's RADOS
// Gateway), which follows the encryption, killed once 90 % of it is done. The
// resumed file is checked against the stored bytes.
// Driven by scripts/bench-resume; not a test.
//   uto_resumebench SIZE_MIB ROUNDS WORK_DIR [bandwidth|object|both]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include "benchsource.h"
#include "cephstore.h"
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

QString sha256_of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? QString::fromLatin1(hash.result().toHex())
                                                                 : QString();
}

// One road's account: where its bytes go and how the stored file is read back.
struct Road {
    const char* name;
    QString account;
    CourseSection made;
    FaultyRelay* relay = nullptr;
    WorkChild child;
    qint64 killed_at_segments = 0;  // bandwidth server: the checkpoint of the kill
    // Whether the stored bytes of the job are its local file.
    std::function<bool(const uto::JournalEntry&)> stored_is_local;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (is_work_child())
        return drive_work_child();
    if (argc < 4)
        fail("usage: uto_resumebench SIZE_MIB ROUNDS WORK_DIR [bandwidth|object|both]");
    const qint64 mib = QString(argv[1]).toLongLong();
    const int rounds = std::max(1, QString(argv[2]).toInt());
    const QString work = argv[3];
    const QString roads = argc > 4 ? argv[4] : "both";

    TestServer server;
    if (!server.start())
        fail("the course server did not start");
    FaultyRelay relay(server.port(), FaultyRelay::Fault::none, "PATCH");
    if (!server.add_account(
            "bench", "bench pass",
            {"--quota", "1099511627776", "--flow-ip", QString("127.0.0.1:%1").arg(relay.port())}))
        fail("no account");
    CephStore store;
    std::unique_ptr<FaultyRelay> store_relay;
    if (roads != "bandwidth") {
        QString error;
        if (!store.start(error))
            fail(qPrintable("the object store did not start: " + error));
        store_relay = std::make_unique<FaultyRelay>(store.endpoint().section(':', -1).toInt(),
                                                    FaultyRelay::Fault::none, "PUT");
        qputenv("UTO_OSS_SECRET", store.secret().toUtf8());
        const QString stored = store.endpoint() + "/" + CephStore::bucket + "/";
        if (!server.add_account("bench-oss", "bench pass",
                                {"--quota", "1099511627776", "--upload-type", "2", "--ali-accessid",
                                 store.access_id(), "--ali-bucket", CephStore::bucket, "--ali-endpoint",
                                 QString("http://127.0.0.1:%1").arg(store_relay->port()), "--ali-imgdomain", stored,
                                 "--ali-videodomain", stored, "--ali-savepath", ""}))
            fail("no object-storage account");
    }
    ProgramHost host;
    if (!host.start(server))
        fail("the program did not start");

    const QString source = work + "/resume-source.mp4";
    const QString out = work + "/resume-out";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    if (!write_bench_source(source, mib))
        fail("cannot write the source video");
    const qint64 segments = (QFileInfo(source).size() + (512 << 10) - 1) / (512 << 10);

    std::vector<Road> chosen;
    auto prepare = [&](Road road) {
        if (!host.sign_in(road.account, "bench pass") || !make_course_section("bench", road.made))
            fail("sign-in or course failed");
        const QString journal_path = uto::WorkJournal::path_for(app_mgr->user()->account_id());
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(journal_path + suffix);
        road.child = WorkChild{server.base_url(),       road.account,         "bench pass", out,
                               road.made.section->uuid, road.made.course->id, {source}};
        chosen.push_back(road);
    };
    if (roads != "object")
        prepare({"bandwidth server", "bench", {}, &relay, {}, segments * 9 / 10, [&](const uto::JournalEntry& e) {
                     return same_file(e.output_path, server.storage_dir() + "/upload/" + e.upload_key);
                 }});
    if (roads != "bandwidth") {
        prepare({"object storage", "bench-oss", {}, store_relay.get(), {}, 0, [&](const uto::JournalEntry& e) {
                     const bool same = store.object_sha256(e.upload_key) == sha256_of(e.output_path);
                     store.remove(e.upload_key);  // the store keeps objects in memory
                     return same;
                 }});
        chosen.back().child.oss_dialect = "s3";
        chosen.back().child.upload_share = 0.9;
    }

    for (Road& road : chosen) {
        std::vector<double> time_ratios, byte_ratios;
        std::printf("%s\n%-6s %10s %10s %12s %12s %8s %8s\n", road.name, "round", "whole s", "resume s",
                    "whole MiB", "resume MiB", "time", "bytes");
        if (!host.sign_in(road.account, "bench pass"))
            fail("sign-in failed");
        const QString journal_path = uto::WorkJournal::path_for(app_mgr->user()->account_id());
        auto last_entry = [&] {
            uto::WorkJournal journal;
            if (!journal.open(journal_path) || journal.entries().isEmpty())
                fail("no journal");
            return journal.entries().last();
        };
        for (int round = 0; round < rounds; ++round) {
            settle_machine(source);
            QElapsedTimer clock;
            qint64 sent = road.relay->forwarded();
            clock.start();
            if (road.child.run("start", {}) || road.child.exit_code != 0)
                fail("the whole road failed");
            const double whole_s = clock.elapsed() / 1000.0;
            const qint64 whole_bytes = road.relay->forwarded() - sent;
            if (!road.stored_is_local(last_entry()))
                fail("the file of the whole road is not the stored one");

            const bool encrypting = road.killed_at_segments > 0;
            road.child.segments = road.killed_at_segments;
            if (!road.child.run("start", encrypting ? "checkpoint" : "multipart"))
                fail("the road was not killed at 90 %");
            settle_machine(source);
            sent = road.relay->forwarded();
            clock.restart();
            if (road.child.run("resume", {}) || road.child.exit_code != 0)
                fail("the resumed road failed");
            const double resume_s = clock.elapsed() / 1000.0;
            const qint64 resume_bytes = road.relay->forwarded() - sent;
            const uto::JournalEntry last = last_entry();
            if (!last.registered || !road.stored_is_local(last))
                fail("the resumed file is not the stored one");
            time_ratios.push_back(resume_s / whole_s);
            byte_ratios.push_back(double(resume_bytes) / double(whole_bytes));
            std::printf("%-6d %10.2f %10.2f %12.1f %12.1f %8.3f %8.3f\n", round + 1, whole_s, resume_s,
                        whole_bytes / 1048576.0, resume_bytes / 1048576.0, time_ratios.back(), byte_ratios.back());
            std::fflush(stdout);
            QDir(out).removeRecursively();
            QDir().mkpath(out);
        }
        std::printf("%s, median resume/whole: time %.3f (target <= 0.15), bytes %.3f (target <= 0.11)\n",
                    road.name, median(time_ratios), median(byte_ratios));
    }
    return 0;
}

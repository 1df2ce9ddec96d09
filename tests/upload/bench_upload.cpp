// Upload speed of the UpLoad module against the tools a user would pick, on the
// same file and server, in one run on loopback:
//   bandwidth server (course server): flow_upload against `curl -T`, and both
//   against `curl -T` to nginx's WebDAV PUT (the script starts nginx), with the
//   processor time of the receiving server;
//   object storage (Ceph's RADOS Gateway, one bucket): the module's multipart
//   upload and a flow upload to a course server on the bucket against `aws s3 cp`
//   (and one curl PUT); every contender's object is read back and checked.
// Rounds interleave the contenders so that a busy machine slows them alike (the
// object-storage ones in the opposite order every other round); each line gives
// the fastest, median and slowest round, and the ratio of medians.
// Run through scripts/bench-upload.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "modulefakes.h"
#include "cephstore.h"
#include "testserver.h"

namespace {

QString new_key(int account) {
    return QString("%1-%2.uto6").arg(account).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Seconds of a tool run, or -1 when it failed.
double time_process(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                    const QString& expected_output) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    double seconds = clock.elapsed() / 1000.0;
    QString got = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    if (process.exitCode() != 0 || got != expected_output) {
        std::fprintf(stderr, "%s failed (%s): %s\n", qPrintable(program), qPrintable(got),
                     process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

double time_curl(const QStringList& arguments, const QString& status) {
    return time_process("curl", QStringList{"-sS", "-o", "/dev/null", "-w", "%{http_code}"} + arguments,
                        QProcessEnvironment::systemEnvironment(), status);
}

// Milliseconds of processor time a process and its children (nginx's workers) used so far.
qint64 cpu_ms(qint64 pid) {
    QFile children(QString("/proc/%1/task/%1/children").arg(pid));
    QList<QByteArray> pids{QByteArray::number(pid)};
    if (children.open(QIODevice::ReadOnly))
        pids += children.readAll().simplified().split(' ');
    qint64 ticks = 0;
    for (const QByteArray& one : pids) {
        QFile stat("/proc/" + QString::fromLatin1(one) + "/stat");
        if (one.isEmpty() || !stat.open(QIODevice::ReadOnly))
            continue;
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields[11].toLongLong() + fields[12].toLongLong();
    }
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// Seconds of processor time this process and its ended children used so far:
// around one contender, what the sending side cost (a tool run as a child, or
// the module in this process).
double sender_cpu() {
    auto seconds = [](int who) {
        rusage usage{};
        getrusage(who, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

// Seconds of one module upload, or -1 on failure.
double time_module(const std::function<void(FakeItem&)>& start, FakeItem& item) {
    QElapsedTimer clock;
    clock.start();
    start(item);
    if (!item.wait(3600) || !item.succeeded) {
        std::fprintf(stderr, "module upload failed: %s\n", item.error.c_str());
        return -1;
    }
    return clock.elapsed() / 1000.0;
}

// How long the store took to answer the completion of `key` (its log gives each request's latency).
double assembly_seconds(CephStore& s3, const QString& key) {
    QThread::msleep(300);
    QRegularExpression line("\"POST [^ ]*" + QRegularExpression::escape(key) +
                            "\\?uploadId=\\S+ HTTP/1.1\" 200 .*latency=([\\d.]+)s");
    auto match = line.match(s3.log());
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

struct Spread {
    double best, median, worst;
};

Spread spread(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2], times.back()};
}

// The line scripts/bench-all gathers (scripts/lib/figures.sh gives its form).
void print_figure(const std::string& name, double ours, double reference, double target) {
    std::printf("figure: %s | ours %.2f s | reference %.2f s | ratio %.2f | target <= %.2f\n", name.c_str(), ours,
                reference, ours / reference, target);
}

// A receiving server's wall and processor times against nginx's for the same body.
void print_receiver(const char* what, const std::vector<double>& ref_wall, const std::vector<double>& ref_cpu,
                    const std::vector<double>& wall, const std::vector<double>& cpu, double wall_target,
                    double cpu_target) {
    Spread rw = spread(ref_wall), rc = spread(ref_cpu), w = spread(wall), c = spread(cpu);
    std::printf("  %-28s wall %6.2f %6.2f %6.2f s, cpu %5.2f %5.2f %5.2f s | / nginx: wall %.2f", what, w.best,
                w.median, w.worst, c.best, c.median, c.worst, w.median / rw.median);
    if (wall_target > 0)
        std::printf(" (target <= %.2f)", wall_target);
    std::printf(", cpu %.2f", c.median / rc.median);
    if (cpu_target > 0)
        std::printf(" (target <= %.2f)", cpu_target);
    std::printf("\n");
    if (wall_target > 0)
        print_figure(std::string(what) + " / nginx, wall", w.median, rw.median, wall_target);
    if (cpu_target > 0)
        print_figure(std::string(what) + " / nginx, cpu", c.median, rc.median, cpu_target);
}

void print_pair(const char* what, const char* reference, const std::vector<double>& ref, const char* ours,
                const std::vector<double>& mine, double target) {
    Spread r = spread(ref);
    Spread m = spread(mine);
    std::printf("%-17s %-10s %6.2f %6.2f %6.2f s | %-26s %6.2f %6.2f %6.2f s | ratio %.2f (best %.2f) ", what,
                reference, r.best, r.median, r.worst, ours, m.best, m.median, m.worst, m.median / r.median,
                m.best / r.best);
    if (target > 0)
        std::printf("target <= %.2f\n", target);
    else
        std::printf("for reference\n");
    if (target > 0)
        print_figure(std::string(ours) + " / " + reference, m.median, r.median, target);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QString(argv[1]).toLongLong() : 1024) << 20;
    const int part_mib = argc > 2 ? QString(argv[2]).toInt() : 8;
    const int rounds = std::max(1, argc > 3 ? QString(argv[3]).toInt() : 3);
    const QString dir_base = argc > 4 ? QString(argv[4]) : QString();
    // "bandwidth" leaves out the object store, for more rounds of the rest in the time.
    const bool objects = argc <= 5 || QString(argv[5]) != "bandwidth";
    const QString aws = qEnvironmentVariable("UTO_BENCH_AWS", "/usr/bin/aws");

    QTemporaryDir dir(dir_base.isEmpty() ? QDir::tempPath() + "/bench-upload-XXXXXX"
                                         : dir_base + "/bench-upload-XXXXXX");
    QString path = dir.path() + "/source.bin";
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    {
        QFile file(path);
        QByteArray block = pattern_bytes(1 << 20, 77);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 done = 0; done < size; done += block.size()) {
            const qint64 n = std::min<qint64>(block.size(), size - done);
            file.write(block.constData(), n);
            sha256.addData(block.constData(), static_cast<int>(n));
        }
    }
    // What the program knows when it wrote the file itself.
    const std::string known_digest = sha256.result().toHex().toStdString();

    TestServer server;
    int account = 0;
    FakeMgr mgr;
    FakeNet net;
    if (!server.add_account("bench", "bench-pass", {"--quota", QString::number(1LL << 40)}) ||
        !server.start()) {
        std::fprintf(stderr, "course server: %s\n", qPrintable(server.error()));
        return 1;
    }
    net.token = server.sign_in("bench", "bench-pass", &account).toStdString();
    auto s3_server = std::make_shared<CephStore>();
    CephStore& s3 = *s3_server;
    QString error;
    if (objects && !s3.start(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // A second course server whose files go to the same store.
    TestServer bucketed;
    int bucket_account = 0;
    std::string bucket_token;
    if (objects) {
        bucketed.use_bucket(s3_server);
        if (!bucketed.add_account("bench", "bench-pass", {"--quota", QString::number(1LL << 40)}) ||
            !bucketed.start()) {
            std::fprintf(stderr, "course server on the bucket: %s\n", qPrintable(bucketed.error()));
            return 1;
        }
        bucket_token = bucketed.sign_in("bench", "bench-pass", &bucket_account).toStdString();
    }
    mgr.modules["NetWork"] = &net;
    mgr.settings.set_value("oss_dialect", "s3");
    ModuleLoader loader;
    share::IUpLoad* upload = loader.load(&mgr, error);
    if (!upload) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QProcessEnvironment aws_env = QProcessEnvironment::systemEnvironment();
    aws_env.insert("AWS_ACCESS_KEY_ID", s3.access_id());
    aws_env.insert("AWS_SECRET_ACCESS_KEY", s3.secret());
    aws_env.insert("AWS_DEFAULT_REGION", "us-east-1");
    aws_env.insert("AWS_CONFIG_FILE", "/dev/null");  // never the user's own settings
    aws_env.insert("AWS_SHARED_CREDENTIALS_FILE", "/dev/null");
    aws_env.insert("AWS_EC2_METADATA_DISABLED", "true");
    aws_env.insert("AWS_PAGER", "");

    // nginx, started by the script: WebDAV PUT into a folder of its own.
    const QString nginx_url = qEnvironmentVariable("UTO_BENCH_NGINX_URL");
    const qint64 nginx_pid = qEnvironmentVariableIntValue("UTO_BENCH_NGINX_PID");
    const QString nginx_dav = qEnvironmentVariable("UTO_BENCH_NGINX_DAV");
    if (nginx_url.isEmpty() || nginx_pid <= 0 || nginx_dav.isEmpty()) {
        std::fprintf(stderr, "run through scripts/bench-upload: it starts nginx\n");
        return 1;
    }
    const QString digest_header =
        "Upload-Metadata: sha256 " + QByteArray::fromHex(QByteArray::fromStdString(known_digest)).toBase64();
    auto stored_digest = [](const QString& file) {
        QFile stored(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!stored.open(QIODevice::ReadOnly) || !hash.addData(&stored))
            return std::string();
        return hash.result().toHex().toStdString();
    };

    std::map<std::string, std::vector<double>> times;
    std::vector<double> assembly;
    auto remove_stored = [&](const QString& key) { QFile::remove(server.storage_dir() + "/upload/" + key); };
    // Each contender starts with nothing waiting to be written back: otherwise
    // the kernel makes whoever writes next pay for the one before.
    auto settle = [] { ::sync(); };
    for (int round = 0; round < rounds; ++round) {
        // The receiving servers' contenders, in the opposite order every other round.
        struct Receiver {
            std::string name;
            qint64 pid;
            std::function<double()> run;   // seconds, or -1
            std::function<bool()> stored;  // checks the stored bytes and removes them
        };
        QString key;
        auto stored_by_server = [&] {
            const bool same = stored_digest(server.storage_dir() + "/upload/" + key) == known_digest;
            remove_stored(key);
            return same;
        };
        std::vector<Receiver> receivers{
            {"nginx", nginx_pid,
             [&] {
                 return time_curl({"-T", path, nginx_url + "/dav/source.bin"}, "201");
             },
             [&] {
                 const bool same = stored_digest(nginx_dav + "/source.bin") == known_digest;
                 QFile::remove(nginx_dav + "/source.bin");
                 return same;
             }},
            // With the file's digest: a 204 says the server stored these bytes.
            {"curl -T", server.pid(),
             [&] {
                 return time_curl({"-T", path, "-X", "PATCH", "-H",
                                   "Authorization: Bearer " + QString::fromStdString(net.token), "-H",
                                   "Upload-Offset: 0", "-H", QString("Upload-Length: %1").arg(size), "-H",
                                   "Content-Type: application/offset+octet-stream", "-H", digest_header,
                                   server.base_url() + "/upload/" + key},
                                  "204");
             },
             stored_by_server},
        };
        for (bool given : {false, true})
            receivers.push_back({given ? "flow, digest given" : "flow", server.pid(),
                                 [&, given] {
                                     FakeItem item;
                                     item.path = path.toStdString();
                                     item.key = key.toStdString();
                                     item.url = (server.base_url() + "/upload/" + key).toStdString();
                                     item.sha256 = given ? known_digest : std::string();
                                     return time_module([&](FakeItem& i) { upload->flow_upload(&i); }, item);
                                 },
                                 stored_by_server});
        if (round % 2 == 1)
            std::reverse(receivers.begin(), receivers.end());
        for (const Receiver& receiver : receivers) {
            key = new_key(account);
            settle();
            const qint64 cpu0 = cpu_ms(receiver.pid);
            const double sender0 = sender_cpu();
            const double t = receiver.run();
            times[receiver.name + " cpu"].push_back((cpu_ms(receiver.pid) - cpu0) / 1000.0);
            times[receiver.name + " sender"].push_back(sender_cpu() - sender0);
            times[receiver.name].push_back(t);
            if (t < 0)
                return 1;
            if (!receiver.stored()) {
                std::fprintf(stderr, "%s: the server stored other bytes\n", receiver.name.c_str());
                return 1;
            }
        }

        // Object storage, all to the same bucket. Every contender's object is
        // read back and checked, then removed (the store keeps its objects in
        // memory); the order turns round every other round.
        struct Contender {
            std::string name;
            std::function<double(const QString& key)> run;
            bool through_server = false;  // the object is the course server's, under its prefix
        };
        std::vector<Contender> object_runs{
            {"curl PUT",
             [&](const QString& key) {
                 return time_curl({"-K", s3.folder() + "/curl.conf", "-T", path,
                                   s3.endpoint() + "/" + CephStore::bucket + "/" + key},
                                  "200");
             }},
            {"aws s3 cp",
             [&](const QString& key) {
                 return time_process(aws,
                                     {"--endpoint-url", s3.endpoint(), "s3", "cp", path,
                                      QString("s3://%1/%2").arg(CephStore::bucket, key), "--no-progress",
                                      "--only-show-errors"},
                                     aws_env, "");
             }},
            {"multipart",
             [&](const QString& key) {
                 FakeItem multipart;
                 multipart.path = path.toStdString();
                 multipart.key = key.toStdString();
                 multipart.part = part_mib << 20;
                 multipart.storage = {s3.endpoint().toStdString(), CephStore::bucket, s3.access_id().toStdString(),
                                      s3.secret().toStdString()};
                 const double t = time_module([&](FakeItem& i) { upload->oss_upload(&i); }, multipart);
                 assembly.push_back(assembly_seconds(s3, key));
                 return t;
             }},
            // The flow upload to the server on the bucket; the declared digest
            // makes the server prove the bytes before it publishes them.
            {"flow to bucket",
             [&](const QString& key) {
                 FakeItem item;
                 item.path = path.toStdString();
                 item.key = key.toStdString();
                 item.url = (bucketed.base_url() + "/upload/" + key).toStdString();
                 item.sha256 = known_digest;
                 const std::string own_token = net.token;
                 net.token = bucket_token;
                 const double t = time_module([&](FakeItem& i) { upload->flow_upload(&i); }, item);
                 net.token = own_token;
                 return t;
             },
             true},
        };
        if (!objects)
            object_runs.clear();
        if (round % 2 == 1)
            std::reverse(object_runs.begin(), object_runs.end());
        for (const Contender& contender : object_runs) {
            key = new_key(contender.through_server ? bucket_account : account);
            const QString object = contender.through_server ? bucketed.bucket_prefix() + "/upload/" + key : key;
            settle();
            const double t = contender.run(key);
            if (t >= 0 && s3.object_sha256(object) != QString::fromStdString(known_digest)) {
                std::fprintf(stderr, "%s stored other bytes in the bucket\n", contender.name.c_str());
                return 1;
            }
            s3.remove(object);
            times[contender.name].push_back(t);
        }

        for (const auto& entry : times)
            if (entry.second.back() < 0)
                return 1;
    }

    std::printf("file %lld MiB, %d rounds, multipart parts of %d MiB; seconds: fastest median slowest\n",
                size >> 20, rounds, part_mib);
    std::printf("receiving %lld MiB: wall and the receiving server's processor time, fastest median slowest\n",
                size >> 20);
    print_receiver("nginx, curl -T (WebDAV PUT)", times["nginx"], times["nginx cpu"], times["nginx"],
                   times["nginx cpu"], 0, 0);
    print_receiver("course server, curl -T", times["nginx"], times["nginx cpu"], times["curl -T"],
                   times["curl -T cpu"], 1.10, 1.50);
    print_receiver("course server, flow_upload", times["nginx"], times["nginx cpu"], times["flow"],
                   times["flow cpu"], 0, 0);
    print_receiver("  the same, digest given", times["nginx"], times["nginx cpu"], times["flow, digest given"],
                   times["flow, digest given cpu"], 0, 0);
    print_pair("bandwidth server", "curl -T", times["curl -T"], "UpLoad flow_upload", times["flow"], 1.10);
    print_pair("", "curl -T", times["curl -T"], "flow_upload, digest given", times["flow, digest given"],
               1.10);
    // The sending side's processor time: where the flow upload's own work shows.
    std::printf(
        "%-17s sender's processor time, median: curl -T %.2f s, flow_upload %.2f s, digest given %.2f s\n",
        "", spread(times["curl -T sender"]).median, spread(times["flow sender"]).median,
        spread(times["flow, digest given sender"]).median);
    if (!objects)
        return 0;
    print_pair("object storage", "aws s3 cp", times["aws s3 cp"], "UpLoad multipart", times["multipart"],
               0.90);
    print_pair("", "curl PUT", times["curl PUT"], "UpLoad multipart", times["multipart"], 0);
    print_pair("server on bucket", "aws s3 cp", times["aws s3 cp"], "flow_upload, digest given", times["flow to bucket"],
               1.20);
    // The peak memory of the server on the bucket over all its uploads.
    QFile status(QString("/proc/%1/status").arg(bucketed.pid()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM") || line.startsWith("VmRSS"))
                std::printf("%-17s course server on the bucket: %s\n", "", line.simplified().constData());
    Spread join = spread(assembly);
    // The store's own work on the completion, which both multipart clients wait for alike.
    std::printf("%-17s the store's join of the module's parts: %.2f %.2f %.2f s\n", "", join.best, join.median,
                join.worst);
    return 0;
}

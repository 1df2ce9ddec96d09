// Upload speed of the UpLoad module against curl on the same file and server:
// the bandwidth server (course server on loopback) and object storage (s3rver).
// Prints times and ratios; run through scripts/bench-upload.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>
#include <sys/resource.h>
#include <cstdio>

#include "fixtures.h"
#include "modulefakes.h"
#include "s3server.h"
#include "testserver.h"

namespace {

QString new_key(int account) {
    return QString("%1-%2.uto6").arg(account).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Seconds of a curl run, or -1 when it did not answer `status`.
double time_curl(const QStringList& arguments, const QString& status) {
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start("curl", QStringList{"-sS", "-o", "/dev/null", "-w", "%{http_code}"} + arguments);
    curl.waitForFinished(-1);
    double seconds = clock.elapsed() / 1000.0;
    QString got = QString::fromLatin1(curl.readAllStandardOutput()).trimmed();
    if (got != status) {
        std::fprintf(stderr, "curl answered %s: %s\n", qPrintable(got),
                     curl.readAllStandardError().constData());
        return -1;
    }
    return seconds;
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

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How long s3rver took to answer the completion of `key` (it logs each reply's time).
double assembly_seconds(S3Server& s3, const QString& key) {
    QThread::msleep(300);
    QRegularExpression line(QRegularExpression::escape(key) + "\\?uploadId=\\w+ 200 ([\\d,]+)(ms|s)");
    auto match = line.match(s3.log());
    if (!match.hasMatch())
        return -1;
    double value = match.captured(1).remove(',').toDouble();
    return match.captured(2) == "ms" ? value / 1000.0 : value;
}

void print_pair(const char* what, const char* reference, double ref, const char* ours, double mine,
                double target) {
    std::printf("%-18s %-14s %7.2f s   %-22s %7.2f s   ratio %.3f (target <= %.2f)\n", what, reference, ref,
                ours, mine, mine / ref, target);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QString(argv[1]).toLongLong() : 1024) << 20;
    const int part_mib = argc > 2 ? QString(argv[2]).toInt() : 8;
    const int rounds = argc > 3 ? QString(argv[3]).toInt() : 2;
    const QString dir_base = argc > 4 ? QString(argv[4]) : QString();

    QTemporaryDir dir(dir_base.isEmpty() ? QDir::tempPath() + "/bench-upload-XXXXXX"
                                         : dir_base + "/bench-upload-XXXXXX");
    QString path = dir.path() + "/source.bin";
    {
        QFile file(path);
        QByteArray block = pattern_bytes(1 << 20, 77);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 done = 0; done < size; done += block.size())
            file.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }

    TestServer server;
    int account = 0;
    FakeMgr mgr;
    FakeNet net;
    if (!server.add_account("bench", "bench-pass") || !server.start()) {
        std::fprintf(stderr, "course server: %s\n", qPrintable(server.error()));
        return 1;
    }
    net.token = server.sign_in("bench", "bench-pass", &account).toStdString();
    S3Server s3;
    QString error;
    if (!s3.start(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    mgr.modules["NetWork"] = &net;
    mgr.settings.set_value("oss_dialect", "s3");
    ModuleLoader loader;
    share::IUpLoad* upload = loader.load(&mgr, error);
    if (!upload) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    double curl_flow = 1e9, module_flow = 1e9, curl_put = 1e9, module_multipart = 1e9, assembly = -1,
           multipart_cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        QString key = new_key(account);
        double t = time_curl(
            {"-T", path, "-X", "PATCH", "-H", "Authorization: Bearer " + QString::fromStdString(net.token),
             "-H", "Upload-Offset: 0", "-H", QString("Upload-Length: %1").arg(size), "-H",
             "Content-Type: application/offset+octet-stream", server.base_url() + "/upload/" + key},
            "204");
        QFile::remove(server.storage_dir() + "/upload/" + key);
        if (t < 0)
            return 1;
        curl_flow = std::min(curl_flow, t);

        FakeItem item;
        key = new_key(account);
        item.path = path.toStdString();
        item.key = key.toStdString();
        item.url = (server.base_url() + "/upload/" + key).toStdString();
        t = time_module([&](FakeItem& i) { upload->flow_upload(&i); }, item);
        QFile::remove(server.storage_dir() + "/upload/" + key);
        if (t < 0)
            return 1;
        module_flow = std::min(module_flow, t);

        key = new_key(account);
        t = time_curl({"-T", path, s3.endpoint() + "/" + S3Server::bucket + "/" + key}, "200");
        if (t < 0)
            return 1;
        curl_put = std::min(curl_put, t);

        FakeItem multipart;
        multipart.path = path.toStdString();
        multipart.key = new_key(account).toStdString();
        multipart.part = part_mib << 20;
        multipart.storage = {s3.endpoint().toStdString(), S3Server::bucket, S3Server::access_id,
                             S3Server::secret};
        double cpu = cpu_seconds();
        t = time_module([&](FakeItem& i) { upload->oss_upload(&i); }, multipart);
        multipart_cpu = cpu_seconds() - cpu;
        if (t < 0)
            return 1;
        if (t < module_multipart) {
            module_multipart = t;
            assembly = assembly_seconds(s3, QString::fromStdString(multipart.key));
        }
    }

    std::printf("file %lld MiB, best of %d rounds, multipart parts of %d MiB\n", size >> 20, rounds,
                part_mib);
    print_pair("bandwidth server", "curl -T", curl_flow, "UpLoad flow_upload", module_flow, 1.10);
    print_pair("object storage", "curl PUT", curl_put, "UpLoad multipart", module_multipart, 1.00);
    if (assembly >= 0) {
        // s3rver joins the parts by copying them into a new file after the last
        // part: server-side work that a single PUT does not have.
        std::printf("%-18s %-14s %7.2f s   %-22s %7.2f s   ratio %.3f (parts phase only)\n", "", "", curl_put,
                    "without s3rver's join", module_multipart - assembly,
                    (module_multipart - assembly) / curl_put);
    }
    std::printf("%-18s %-14s %9s   %-22s %7.2f s   (CPU time of the uploading process, last round)\n", "", "",
                "", "client CPU", multipart_cpu);
    return 0;
}

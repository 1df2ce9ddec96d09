// Addressing, signing, part sizes and progress scaling of the upload module.
#include <QProcess>
#include <QtTest>

#include "ossupload.h"
#include "progress.h"
#include "storagesigner.h"

using upload::Dialect;

Q_DECLARE_METATYPE(upload::Dialect)

class TestUploadSigning : public QObject {
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void object_names_data();
    void object_names();
    void signatures_data();
    void signatures();
    void part_sizes_data();
    void part_sizes();
    void progress_of_large_files();
};

void TestUploadSigning::addresses_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("url");  // empty: the endpoint is refused

    QTest::newRow("host name: https and virtual host")
        << "oss-cn-hangzhou.aliyuncs.com"
        << "42-a.uto6"
        << ""
        << "https://vod.oss-cn-hangzhou.aliyuncs.com/42-a.uto6";
    QTest::newRow("scheme and trailing slash kept apart")
        << "http://oss-cn-hangzhou.aliyuncs.com/"
        << "42-a.uto6"
        << "uploads"
        << "http://vod.oss-cn-hangzhou.aliyuncs.com/42-a.uto6?uploads";
    QTest::newRow("IP address: path style") << "127.0.0.1"
                                            << "42-a.uto6"
                                            << ""
                                            << "https://127.0.0.1/vod/42-a.uto6";
    QTest::newRow("port: path style") << "HTTP://minio.local:9000"
                                      << "42-a.uto6"
                                      << "uploadId=x"
                                      << "http://minio.local:9000/vod/42-a.uto6?uploadId=x";
    QTest::newRow("IPv6 with port") << "[::1]:9000"
                                    << "k"
                                    << ""
                                    << "https://[::1]:9000/vod/k";
    QTest::newRow("key bytes encoded") << "s3.local"
                                       << "42-课 1.mp4"
                                       << ""
                                       << "https://vod.s3.local/42-%E8%AF%BE%201.mp4";
    QTest::newRow("other scheme") << "ftp://oss.example"
                                  << "k"
                                  << ""
                                  << "";
    QTest::newRow("path after the host") << "oss.example/x"
                                         << "k"
                                         << ""
                                         << "";
    QTest::newRow("port not a number") << "oss.example:80a"
                                       << "k"
                                       << ""
                                       << "";
    QTest::newRow("empty") << ""
                           << "k"
                           << ""
                           << "";
    QTest::newRow("credentials in the host") << "user:pw@oss.example"
                                             << "k"
                                             << ""
                                             << "";
}

void TestUploadSigning::addresses() {
    QFETCH(QString, endpoint);
    QFETCH(QString, key);
    QFETCH(QString, query);
    QFETCH(QString, url);
    upload::StorageTarget target;
    bool parsed = upload::StorageTarget::parse(endpoint.toStdString(), "vod", target);
    QCOMPARE(parsed, !url.isEmpty());
    if (parsed) {
        QCOMPARE(QString::fromStdString(target.url(key.toStdString(), query.toStdString())), url);
    }
}

void TestUploadSigning::object_names_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");
    QTest::newRow("generated key") << "42-0f8e.uto6" << true;
    QTest::newRow("folder") << "covers/42-a.png" << true;
    QTest::newRow("Chinese suffix") << "42-a.第一节.mp4" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("parent step") << "a/../b" << false;
    QTest::newRow("only dots") << ".." << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("line break") << "a\r\nx-oss-acl: public" << false;
}

void TestUploadSigning::object_names() {
    QFETCH(QString, key);
    QFETCH(bool, valid);
    QCOMPARE(upload::valid_object_name(key.toStdString()), valid);
}

void TestUploadSigning::signatures_data() {
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("subresource");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");  // the text that must be signed

    const QString date = "Sun, 13 Dec 2026 14:05:09 GMT";
    QTest::newRow("OSS part") << Dialect::Oss << "PUT"
                              << "42-a.uto6"
                              << "partNumber=2&uploadId=0A1B"
                              << "eB5eJF1ptWaXm4bijSPyxw=="
                              << "application/octet-stream"
                              << "PUT\neB5eJF1ptWaXm4bijSPyxw==\napplication/octet-stream\n" + date +
                                     "\n/vod/42-a.uto6?partNumber=2&uploadId=0A1B";
    QTest::newRow("OSS raw key bytes")
        << Dialect::Oss << "POST"
        << "42-课.mp4"
        << "uploads"
        << ""
        << "application/octet-stream"
        << "POST\n\napplication/octet-stream\n" + date + "\n/vod/42-课.mp4?uploads";
    QTest::newRow("S3 date as vendor header")
        << Dialect::S3 << "DELETE"
        << "42-课.mp4"
        << "uploadId=0A1B"
        << ""
        << ""
        << "DELETE\n\n\n\nx-amz-date:" + date + "\n/vod/42-%E8%AF%BE.mp4?uploadId=0A1B";
}

void TestUploadSigning::signatures() {
    QFETCH(Dialect, dialect);
    QFETCH(QString, method);
    QFETCH(QString, key);
    QFETCH(QString, subresource);
    QFETCH(QString, md5);
    QFETCH(QString, type);
    QFETCH(QString, expected);
    const std::string id = "LTAI5tExampleId";
    const std::string secret = "kZ0-example+secret/value";
    const std::string date = "Sun, 13 Dec 2026 14:05:09 GMT";
    upload::StorageTarget target;
    QVERIFY(upload::StorageTarget::parse("oss-cn-hangzhou.aliyuncs.com", "vod", target));
    upload::StorageSigner signer(dialect, target, id, secret);
    upload::SignedHeaders signed_headers =
        signer.sign(method.toStdString(), key.toStdString(), subresource.toStdString(), md5.toStdString(),
                    type.toStdString(), date);
    QCOMPARE(QString::fromStdString(signed_headers.string_to_sign), expected);

    // The signature, computed by another HMAC-SHA1 implementation.
    QProcess openssl;
    openssl.start("sh",
                  {"-c", "openssl dgst -sha1 -hmac \"$0\" -binary | base64", QString::fromStdString(secret)});
    openssl.write(expected.toUtf8());
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished(10000));
    QString signature = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    QVERIFY(!signature.isEmpty());

    QString word = dialect == Dialect::S3 ? "AWS " : "OSS ";
    QStringList headers;
    for (const auto& h : signed_headers.headers) {
        headers << QString::fromStdString(h);
    }
    QVERIFY(headers.contains("Authorization: " + word + QString::fromStdString(id) + ":" + signature));
    QString date_header = (dialect == Dialect::S3 ? "x-amz-date: " : "Date: ") + QString::fromStdString(date);
    QVERIFY(headers.contains(date_header));
    QCOMPARE(headers.contains("Content-MD5: " + md5), !md5.isEmpty());
    for (const auto& h : headers) {
        QVERIFY(!h.contains(QString::fromStdString(secret)));
    }
}

void TestUploadSigning::part_sizes_data() {
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<qint64>("file");
    QTest::addColumn<qint64>("part");
    QTest::newRow("setting used") << qint64(204800) << qint64(10 << 20) << qint64(204800);
    QTest::newRow("none set") << qint64(0) << qint64(10 << 20) << qint64(102400);
    QTest::newRow("below the minimum") << qint64(4096) << qint64(10 << 20) << qint64(102400);
    QTest::newRow("too many parts") << qint64(102400) << qint64(10000) * 102400 + 1 << qint64(102401);
}

void TestUploadSigning::part_sizes() {
    QFETCH(qint64, requested);
    QFETCH(qint64, file);
    QFETCH(qint64, part);
    QCOMPARE(qint64(upload::effective_part_size(requested, file)), part);
    QVERIFY((file + part - 1) / part <= upload::max_parts);
}

void TestUploadSigning::progress_of_large_files() {
    // 5 GiB does not fit an int: both numbers are scaled alike, the share stays right.
    const qint64 total = qint64(5) << 30;
    QVector<QPair<int, int>> reports;
    upload::Progress progress([&](int t, int d) { reports.append({t, d}); });
    progress.start(total, 0);
    progress.update(total / 8);
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[1].second * 100.0 / reports[1].first, 12.5);
    for (qint64 done = 0; done <= total; done += total / 1000) {
        progress.update(done);
    }
    progress.update(total / 4);  // a late, smaller count of another part is dropped
    progress.update(total);
    QVERIFY(reports.size() <= 101);
    for (int i = 1; i < reports.size(); ++i) {
        QVERIFY(reports[i].first == reports[0].first && reports[i].second > reports[i - 1].second);
    }
    QCOMPARE(reports.back().second, reports.back().first);
}

QTEST_GUILESS_MAIN(TestUploadSigning)
#include "tst_uploadsigning.moc"

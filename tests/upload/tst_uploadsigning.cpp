// Addressing, signing, part sizes, upload digests read from server replies and
// progress scaling of the upload module; the S3 dialect's requests checked
// against signature version 4 as a store computes it.
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "fakestores.h"
#include "fixtures.h"
#include "flowupload.h"
#include "modulefakes.h"
#include "ossupload.h"
#include "progress.h"
#include "storagesigner.h"

using upload::Dialect;

// Checks the upload module's helpers against tables of fixed results, then runs the loaded module
// against a fake store that records its requests. The older signatures are compared with ones made
// by the openssl command. For signature version 4, sigv4_problem rebuilds the canonical request
// from what arrived and signs it again with Qt's own hashes, so an error in the module's signer
// cannot hide in the expected value. Declaring Dialect as a metatype lets the tables carry it as a
// column.
Q_DECLARE_METATYPE(upload::Dialect)

class TestUploadSigning : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the _data suffix first to fill a table, then runs the slot
    // without the suffix once for each row.
    void addresses_data();
    void addresses();
    void object_names_data();
    void object_names();
    void signatures_data();
    void signatures();
    void part_sizes_data();
    void part_sizes();
    void declared_digests_data();
    void declared_digests();
    void progress_of_large_files();
    void signature_version_4();
    void region_setting_checked();
};

namespace {

// Takes the key first, as the key derivation reads, while Qt's hash() wants the message first. The
// result is the raw 32 bytes, because it serves as the key of the next step; hex is made only at
// the very end.
QByteArray hmac(const QByteArray& key, const QByteArray& text) {
    return QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256);
}

// The store's encoding of a path or query part: every byte but the unreserved ones.
QByteArray aws_encode(const QByteArray& raw, const QByteArray& keep = QByteArray()) {
    // Qt leaves letters, digits and "-._~" alone and writes upper-case hex, which is the form
    // signature version 4 asks for. A space becomes %20, not "+". Bytes listed in keep stay as
    // they are, such as the "/" between path segments.
    return raw.toPercentEncoding(keep);
}

// Rebuilds the canonical request from what arrived and checks the signature;
// the empty text when it holds, else what is wrong.
QString sigv4_problem(const FlakyStorage::Request& r, const QByteArray& secret, const QString& region) {
    // A header that did not arrive reads as empty, so the comparisons below reject it without a
    // separate check.
    auto header = [&r](const std::string& name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? QByteArray() : QByteArray::fromStdString(it->second).trimmed();
    };
    // Captures, in order: access id, date, region, the list of signed header names, and the
    // signature. The anchors reject extra text at either end, and the signature must be exactly 64
    // lower-case hex digits.
    static const QRegularExpression form(
        "^AWS4-HMAC-SHA256 Credential=([^/]+)/(\\d{8})/([^/]+)/s3/aws4_request, "
        "SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$");
    const QString authorization = QString::fromLatin1(header("Authorization"));
    const auto m = form.match(authorization);
    if (!m.hasMatch())
        return "authorization: " + authorization;
    const QByteArray date = m.captured(2).toLatin1();
    const QByteArray amz_date = header("x-amz-date");
    // The day in the credential scope must be the day of the time stamp: 20261213 goes with
    // 20261213T140509Z. The signing key is derived from that day, so two different days could not
    // belong to one valid signature.
    if (m.captured(3) != region || !amz_date.startsWith(date))
        return "scope: " + authorization;
    const QStringList signed_names = m.captured(4).split(';');
    for (const char* needed : {"host", "x-amz-content-sha256", "x-amz-date"})
        if (!signed_names.contains(needed))
            return QString("%1 not signed").arg(needed);
    const QByteArray payload = header("x-amz-content-sha256");
    const QByteArray body = QByteArray::fromStdString(r.body);
    // Only a part may leave its body out of the signature: its signed Content-MD5 covers it.
    // The body of any other request (the completion's list of parts above all) is signed.
    const bool unsigned_part = r.method == "PUT" && payload == "UNSIGNED-PAYLOAD";
    // The header has to hold the lower-case hex SHA-256 of the body as received, which also
    // catches a body that changed after it was hashed. A request without a body must carry the
    // hash of zero bytes.
    if (!unsigned_part && payload != QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())
        return "payload hash: " + payload;
    if (r.method == "PUT" && !signed_names.contains("content-md5"))
        return "Content-MD5 not signed";

    const QByteArray target = QByteArray::fromStdString(r.target);
    // Path and query are encoded by different rules, so they are split at the first "?". Without
    // one the whole target is the path and the query stays empty.
    const int question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    QList<QPair<QByteArray, QByteArray>> query;
    // Each name and value is decoded and encoded again, which brings both to one spelling and
    // avoids encoding a "%" twice. An item without "=" gets an empty value, so "?uploads" enters
    // the canonical request as "uploads=".
    for (const QByteArray& item : question < 0 ? QList<QByteArray>() : target.mid(question + 1).split('&')) {
        const int equals = item.indexOf('=');
        const QByteArray key = equals < 0 ? item : item.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        query.append({aws_encode(QByteArray::fromPercentEncoding(key)),
                      aws_encode(QByteArray::fromPercentEncoding(value))});
    }
    // The canonical query is ordered by encoded name, then by value, whatever order the address
    // used. Pairs compare in just that way: partNumber comes before uploadId.
    std::sort(query.begin(), query.end());
    QByteArrayList query_text;
    for (const auto& item : query) query_text << item.first + "=" + item.second;
    QByteArray headers;
    // The header lines follow the order of the SignedHeaders list. The pattern above admits only
    // lower-case names, as the canonical form needs, and simplified() trims a value and folds runs
    // of white space into one space.
    for (const QString& name : signed_names) {
        if (r.headers.find(name.toStdString()) == r.headers.end())
            return "signed header missing: " + name;
        headers += name.toLatin1() + ":" + header(name.toStdString()).simplified() + "\n";
    }
    // Joins method, path, query, headers, signed names and payload hash. The header block already
    // ends in a line break, so the one added after it makes the empty line that must stand before
    // the list of names. The path keeps its slashes, while other reserved bytes are encoded once.
    const QByteArray canonical =
        QByteArray::fromStdString(r.method) + "\n" + aws_encode(QByteArray::fromPercentEncoding(path), "/") +
        "\n" + query_text.join('&') + "\n" + headers + "\n" + m.captured(4).toLatin1() + "\n" + payload;
    const QByteArray scope = date + "/" + region.toLatin1() + "/s3/aws4_request";
    const QByteArray to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" +
                               QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
    // The signing key is a chain: each result is the key for the next text, through date, region,
    // service and the closing word. A change in the order or in any one text gives another key and
    // so another signature.
    QByteArray key = hmac("AWS4" + secret, date);
    key = hmac(key, region.toLatin1());
    key = hmac(key, "s3");
    key = hmac(key, "aws4_request");
    // The rebuilt canonical request goes into the message, because the two signatures alone do not
    // tell which part of the request differed.
    if (hmac(key, to_sign).toHex() != m.captured(5).toLatin1())
        return "signature differs; canonical request:\n" + QString::fromLatin1(canonical);
    return {};
}

}  // namespace

// The rows leave out the bucket: addresses() passes "vod" for all of them. It goes in front of a
// host name, but into the path when the endpoint is an IP address or has a port.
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
    // The key is encoded byte by byte from its UTF-8 form: the Chinese character is the three
    // bytes E8 AF BE, and the space becomes %20.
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
    // An empty expected address stands for a refusal, so this one comparison covers both outcomes.
    // The target is used only after parse() has accepted the endpoint.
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

// The expected text has the method, MD5, type and date on lines of their own, followed by the
// resource with its bucket. A field that is not used still keeps its empty line; dropping it would
// shift the others and change the signature.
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
    // Here the resource holds the key as raw UTF-8 bytes, although the address carries them
    // encoded. The S3v2 row below signs the encoded path instead, so the two dialects cannot share
    // one resource text.
    QTest::newRow("OSS raw key bytes")
        << Dialect::Oss << "POST"
        << "42-课.mp4"
        << "uploads"
        << ""
        << "application/octet-stream"
        << "POST\n\napplication/octet-stream\n" + date + "\n/vod/42-课.mp4?uploads";
    // The date travels in x-amz-date, so it is signed as a vendor header line and the usual date
    // line stays empty. With no MD5 and no type either, DELETE is followed by four line breaks
    // before x-amz-date.
    QTest::newRow("S3v2 date as vendor header")
        << Dialect::S3V2 << "DELETE"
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
    // Must stay equal to the date in signatures_data(), which is built into the expected texts.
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
    // The argument after the script becomes $0 in the shell, so the secret reaches openssl without
    // being pasted into the script text. The -binary switch matters: Base64 has to be made from
    // the raw digest, not from its hex form.
    openssl.start("sh",
                  {"-c", "openssl dgst -sha1 -hmac \"$0\" -binary | base64", QString::fromStdString(secret)});
    openssl.write(expected.toUtf8());
    // openssl reads its input to the end before it prints the digest; with the channel left open
    // it would wait until the timeout.
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished(10000));
    QString signature = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    QVERIFY(!signature.isEmpty());

    QString word = dialect == Dialect::S3V2 ? "AWS " : "OSS ";
    QStringList headers;
    for (const auto& h : signed_headers.headers) {
        headers << QString::fromStdString(h);
    }
    QVERIFY(headers.contains("Authorization: " + word + QString::fromStdString(id) + ":" + signature));
    QString date_header =
        (dialect == Dialect::S3V2 ? "x-amz-date: " : "Date: ") + QString::fromStdString(date);
    QVERIFY(headers.contains(date_header));
    // Works in both directions: the header must be there when an MD5 was given, and without one
    // not even a Content-MD5 line with an empty value may appear.
    QCOMPARE(headers.contains("Content-MD5: " + md5), !md5.isEmpty());
    for (const auto& h : headers) {
        // The secret is only for computing the signature and must not show up in any header that
        // is sent.
        QVERIFY(!h.contains(QString::fromStdString(secret)));
    }
}

void TestUploadSigning::part_sizes_data() {
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<qint64>("file");
    QTest::addColumn<qint64>("part");
    // Being 64 bits wide, it makes the products below 64-bit as well; 102400 * MiB is 107374182400
    // and would overflow an int.
    const qint64 MiB = 1 << 20;
    QTest::newRow("OSS: setting used") << Dialect::Oss << qint64(204800) << 10 * MiB << qint64(204800);
    QTest::newRow("OSS: none set") << Dialect::Oss << qint64(0) << 10 * MiB << qint64(102400);
    QTest::newRow("OSS: below its floor") << Dialect::Oss << qint64(4096) << 10 * MiB << qint64(102400);
    // The file has 1024000001 bytes. Parts of 102400 would give 10001 of them, one above the
    // limit, so the size grows by the one byte that brings the count back to 10000.
    QTest::newRow("OSS: too many parts")
        << Dialect::Oss << qint64(102400) << qint64(10000) * 102400 + 1 << qint64(102401);
    QTest::newRow("S3: the default setting is below its floor")
        << Dialect::S3 << qint64(204800) << 10 * MiB << 5 * MiB;
    QTest::newRow("S3: larger setting used") << Dialect::S3 << 8 * MiB << 100 * MiB << 8 * MiB;
    QTest::newRow("S3: one byte more than 10,000 floor parts")
        << Dialect::S3 << qint64(0) << 10000 * 5 * MiB + 1 << 5 * MiB + 1;
    // 107374182400 bytes over 10000 parts is 10737418.24, rounded up to 10737419. Rounding down
    // would leave a remainder for part 10001.
    QTest::newRow("S3: 100 GiB") << Dialect::S3 << 5 * MiB << 102400 * MiB << qint64(10737419);
    QTest::newRow("S3v2: same floor") << Dialect::S3V2 << qint64(204800) << 10 * MiB << 5 * MiB;
}

void TestUploadSigning::part_sizes() {
    QFETCH(Dialect, dialect);
    QFETCH(qint64, requested);
    QFETCH(qint64, file);
    QFETCH(qint64, part);
    QCOMPARE(qint64(upload::effective_part_size(requested, file, dialect)), part);
    // Rounded-up division gives the number of parts, counting a short last one. This tests the
    // limit itself, whatever size the row expects.
    QVERIFY((file + part - 1) / part <= upload::max_parts);
}

void TestUploadSigning::declared_digests_data() {
    QTest::addColumn<QString>("metadata");   // an Upload-Metadata value from the server
    QTest::addColumn<QByteArray>("digest");  // empty: none read
    const QByteArray digest = QCryptographicHash::hash("file", QCryptographicHash::Sha256);
    const QString b64 = QString::fromLatin1(digest.toBase64());
    QTest::newRow("alone") << "sha256 " + b64 << digest;
    QTest::newRow("among other entries") << "filename ZmlsZQ==, sha256 " + b64 + ",empty" << digest;
    QTest::newRow("none") << "filename ZmlsZQ==" << QByteArray();
    // A repeated entry yields no digest even though both values agree.
    QTest::newRow("given twice") << "sha256 " + b64 + ",sha256 " + b64 << QByteArray();
    QTest::newRow("no value") << "sha256" << QByteArray();
    // The text keeps the 44 characters that 32 bytes take in Base64, so the length cannot give it
    // away; only the characters themselves are wrong.
    QTest::newRow("not Base64") << "sha256 " + b64.left(40) + "!!!=" << QByteArray();
    // Swaps the character at index 20 for "=", again keeping the length at 44.
    QTest::newRow("padding inside") << "sha256 " + b64.left(20) + "=" + b64.mid(21) << QByteArray();
    QTest::newRow("16 bytes") << "sha256 " + QString::fromLatin1(digest.left(16).toBase64()) << QByteArray();
    // 33 bytes also encode to 44 characters, only without padding. The length of the text is
    // therefore not enough, and the decoded size has to be 32.
    QTest::newRow("33 bytes") << "sha256 " + QString::fromLatin1((digest + "x").toBase64()) << QByteArray();
}

void TestUploadSigning::declared_digests() {
    QFETCH(QString, metadata);
    QFETCH(QByteArray, digest);
    QCOMPARE(QByteArray::fromStdString(upload::declared_digest(metadata.toStdString())), digest);
    if (!digest.isEmpty()) {
        // What the module declares reads back the same.
        QCOMPARE(QString::fromStdString(upload::digest_metadata(digest.toStdString())),
                 "sha256 " + QString::fromLatin1(digest.toBase64()));
    }
}

void TestUploadSigning::progress_of_large_files() {
    // 5 GiB does not fit an int: both numbers are scaled alike, the share stays right.
    const qint64 total = qint64(5) << 30;
    QVector<QPair<int, int>> reports;
    upload::Progress progress([&](int t, int d) { reports.append({t, d}); });
    progress.start(total, 0);
    progress.update(total / 8);
    // start() makes the first report and the update to one eighth the second, which the next line
    // expects to read as 12.5 percent.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[1].second * 100.0 / reports[1].first, 12.5);
    // The first steps lie below the eighth already reported and must be dropped. The step is
    // 5368709 bytes after integer division, so the loop ends 120 bytes short of the total, and the
    // update(total) after it is what completes the progress.
    for (qint64 done = 0; done <= total; done += total / 1000) {
        progress.update(done);
    }
    progress.update(total / 4);  // a late, smaller count of another part is dropped
    progress.update(total);
    // About a thousand updates may give no more than 101 reports, as many as there are whole
    // percentages from 0 to 100.
    QVERIFY(reports.size() <= 101);
    for (int i = 1; i < reports.size(); ++i) {
        // The total must stay the same in every report and the count must grow strictly, so
        // repeated and falling values both fail here.
        QVERIFY(reports[i].first == reports[0].first && reports[i].second > reports[i - 1].second);
    }
    QCOMPARE(reports.back().second, reports.back().first);
}

void TestUploadSigning::signature_version_4() {
    FakeMgr mgr;
    mgr.settings.set_value("oss_dialect", "s3");
    mgr.settings.set_value("oss_region", "eu-central-1");
    ModuleLoader loader;
    QString error;
    share::IUpLoad* module = loader.load(&mgr, error);
    QVERIFY2(module, qPrintable(error));
    FlakyStorage storage(Mode::Healthy);
    QTemporaryDir dir;
    const qint64 MiB = 1 << 20;
    // With the part size raised to 5 MiB this makes three parts: 5 MiB, 5 MiB, and 1 MiB plus 5
    // bytes.
    QByteArray data = pattern_bytes(11 * MiB + 5, 61);
    FakeItem item;
    item.path = write_fixture(dir.path(), "42-课 1.uto6", data).toStdString();
    item.key = "42-课 1.uto6";  // bytes that the address must carry encoded
    item.part = 204800;         // the program's default: below what S3 takes
    item.storage = {storage.endpoint(), "vod", "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
    module->oss_upload(&item);
    QVERIFY(item.wait(60));
    QVERIFY2(item.succeeded, item.error.c_str());

    // The store fills these containers while it serves requests, so they are read under its lock.
    std::lock_guard<std::mutex> guard(storage.lock);
    // Every part but the last at least 5 MiB.
    QCOMPARE(int(storage.parts.size()), 3);
    for (const auto& part : storage.parts)
        QVERIFY(part.first == 3 || qint64(part.second.size()) >= upload::s3_min_part_size);
    // A lower bound, so a request that was sent again does not fail the test; the loop below then
    // checks every request received, repeats included.
    QVERIFY(storage.requests.size() >= 5);  // initiate, three parts, complete
    for (const auto& request : storage.requests) {
        const QString problem =
            sigv4_problem(request, QByteArray::fromStdString(item.storage.secret), "eu-central-1");
        QVERIFY2(problem.isEmpty(),
                 qPrintable(QString::fromStdString(request.method + " " + request.target) + ": " + problem));
    }
}

void TestUploadSigning::region_setting_checked() {
    FakeMgr mgr;
    mgr.settings.set_value("oss_dialect", "s3");
    // A slash separates the fields of the credential scope, so a region that contains one could
    // not be told apart from its neighbours.
    mgr.settings.set_value("oss_region", "eu central/1");
    ModuleLoader loader;
    QString error;
    share::IUpLoad* module = loader.load(&mgr, error);
    QVERIFY2(module, qPrintable(error));
    FlakyStorage storage(Mode::Healthy);
    QTemporaryDir dir;
    std::string message;
    // Loading the module succeeds with this setting; it is the upload that must refuse it, with a
    // message of its own.
    QVERIFY(!module->oss_upload_file(write_fixture(dir.path(), "a.png", "png").toStdString(), "42-a.png",
                                     "vod", "id", "secret", storage.endpoint(), "", message));
    QCOMPARE(QString::fromStdString(message), QString(upload::text::bad_region()));
    std::lock_guard<std::mutex> guard(storage.lock);
    // The refusal has to come before any request goes out, not as an answer from the store.
    QVERIFY(storage.requests.empty());
}

QTEST_GUILESS_MAIN(TestUploadSigning)
#include "tst_uploadsigning.moc"

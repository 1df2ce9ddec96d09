/*
 * Runs a Ceph object store for tests through a helper script and talks to its S3 gateway with
 * `curl` processes. `start` has to succeed first: it reads the endpoint and keys from a file in
 * the store's folder, where the `curl.conf` used for requests is expected too. Apart from the
 * streaming hash, the object and bucket operations go through `request` and judge success by the
 * HTTP status it returns. Stopping the gateway alone leaves the store marked as started, so `stop`
 * still ends it.
 */
#include "cephstore.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include "scriptrun.h"

// Runs before the members are destroyed, so the cluster is told to stop while `m_dir` still
// exists.
CephStore::~CephStore() {
    stop();
}

bool CephStore::script(const QStringList& arguments, QString* output, int timeout_ms) {
    return run_script(UTO_CEPH_STORE, arguments, output, timeout_ms);
}

bool CephStore::start(QString& error, int lifecycle_day) {
    if (!m_dir.isValid()) {
        error = "no temporary folder";
        return false;
    }
    // Should this process end without stopping the cluster, the cluster stops itself.
    QStringList arguments{"start", folder(),  "--bucket",
                          bucket,  "--owner", QString::number(QCoreApplication::applicationPid())};
    if (lifecycle_day > 0)
        arguments << "--lifecycle-day" << QString::number(lifecycle_day);
    QString said;
    // Set before the script runs, so that a start that fails halfway is still cleaned up by
    // `stop`.
    m_started = true;
    if (!script(arguments, &said)) {
        error = "the Ceph store did not start: " + said;
        return false;
    }
    QFile env(folder() + "/s3.env");
    if (!env.open(QIODevice::ReadOnly)) {
        error = "the Ceph store wrote no s3.env";
        return false;
    }
    for (const QByteArray& line : env.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // Takes everything after the first equals sign, so a value that contains one stays whole:
        // `K=a=b` gives `a=b`.
        const QString value = text.section('=', 1);
        if (text.startsWith("S3_ENDPOINT="))
            m_endpoint = value;
        else if (text.startsWith("S3_ACCESS_KEY="))
            m_access = value;
        else if (text.startsWith("S3_SECRET="))
            m_secret = value;
    }
    return !m_endpoint.isEmpty() && !m_access.isEmpty() && !m_secret.isEmpty();
}

void CephStore::stop() {
    if (!m_started)
        return;
    // Cleared first, so a second call, or the destructor after an explicit stop, does nothing.
    m_started = false;
    script({"stop", folder()});
}

bool CephStore::kill_gateway() {
    return script({"kill-gateway", folder()});
}

bool CephStore::start_gateway() {
    return script({"start-gateway", folder()});
}

// Returns the HTTP status, or -1 if curl failed, took over a minute or got no answer. An error
// status such as 404 is returned like any other, since curl runs without `-f`. The path is
// appended as it stands, so callers encode what needs it.
int CephStore::request(const QString& method, const QString& path, QByteArray* reply, const QByteArray& body,
                       const QStringList& headers) {
    QTemporaryDir scratch;
    // The reply's body goes to a file, leaving standard output to the status code alone.
    QStringList arguments{"-s",          "-K", folder() + "/curl.conf",   "-X",
                          method,        "-o", scratch.path() + "/reply", "-w",
                          "%{http_code}"};
    // A null body means none is sent; an empty one that is not null is sent with zero length. The
    // file closes with this block, so it is fully written before curl reads it.
    if (!body.isNull()) {
        QFile sent(scratch.path() + "/body");
        if (!sent.open(QIODevice::WriteOnly) || sent.write(body) != body.size())
            return -1;
        arguments << "--data-binary"
                  << "@" + sent.fileName();
    }
    for (const QString& header : headers) arguments << "-H" << header;
    QProcess curl;
    curl.start("curl", arguments << m_endpoint + path);
    if (!curl.waitForFinished(60000) || curl.exitCode() != 0)
        return -1;
    const int status = curl.readAllStandardOutput().toInt();
    if (reply) {
        QFile answer(scratch.path() + "/reply");
        *reply = answer.open(QIODevice::ReadOnly) ? answer.readAll() : QByteArray("");
    }
    return status > 0 ? status : -1;
}

QByteArray CephStore::object(const QString& key) {
    QByteArray data;
    return request("GET", QString("/%1/%2").arg(bucket, key), &data) == 200 ? data : QByteArray();
}

// Hashes the data as it arrives, so a large object is never held in memory whole. With `-f` an
// HTTP error makes curl fail, and the result is empty instead of the hash of an error page.
QString CephStore::object_sha256(const QString& key) {
    QProcess curl;
    curl.start("curl", {"-sf", "-K", folder() + "/curl.conf", m_endpoint + QString("/%1/%2").arg(bucket, key)});
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (curl.waitForReadyRead(60000) || curl.bytesAvailable() > 0) hash.addData(curl.readAll());
    curl.waitForFinished(60000);
    // Picks up what came in between the last read and the end of the process.
    hash.addData(curl.readAll());
    return curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0
               ? QString::fromLatin1(hash.result().toHex())
               : QString();
}

bool CephStore::remove(const QString& key) {
    return request("DELETE", QString("/%1/%2").arg(bucket, key)) == 204;
}

// Reads the tag from a bucket listing. The prefix also matches longer keys, as `a/1` does `a/10`,
// so each key found is compared in full.
QString CephStore::object_etag(const QString& key) {
    QByteArray listing;
    if (request("GET",
                QString("/%1?prefix=%2").arg(bucket, QString::fromLatin1(QUrl::toPercentEncoding(key))),
                &listing) != 200)
        return {};
    const QRegularExpression object("<Contents><Key>([^<]*)</Key>.*?<ETag>([^<]*)</ETag>");
    for (auto it = object.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        const QRegularExpressionMatch found = it.next();
        if (found.captured(1) == key)
            return found.captured(2).remove("&quot;").remove('"');
    }
    return {};
}

// Computes the tag S3 gives a multipart object: the MD5 of the parts' binary MD5s, a dash and
// their number. Ten bytes with `part` 4 are cut at 0, 4 and 8, so the tag ends in `-3`. `part`
// must be above zero or the loop never ends.
QString CephStore::joined_etag(const QByteArray& data, qint64 part) {
    QByteArray md5s;
    qint64 count = 0;
    for (qint64 at = 0; at < data.size(); at += part, ++count)
        md5s += QCryptographicHash::hash(data.mid(int(at), int(part)), QCryptographicHash::Md5);
    return QString::fromLatin1(QCryptographicHash::hash(md5s, QCryptographicHash::Md5).toHex()) + "-" +
           QString::number(count);
}

// Opens an upload, sends all data as part 1 and completes it, so the object gets a multipart tag
// despite its single part.
bool CephStore::put_multipart(const QString& key, const QByteArray& data) {
    const QString object = QString("/%1/%2").arg(bucket, key);
    QByteArray answer;
    if (request("POST", object + "?uploads=", &answer) != 200)
        return false;
    const QString id = QRegularExpression("<UploadId>([^<]+)</UploadId>").match(answer).captured(1);
    const QString query = "?uploadId=" + QString::fromLatin1(QUrl::toPercentEncoding(id));
    if (id.isEmpty() || request("PUT", object + "?partNumber=1&" + query.mid(1), nullptr, data) != 200)
        return false;
    const QByteArray etag = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    const QByteArray parts = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"" + etag +
                             "\"</ETag></Part></CompleteMultipartUpload>";
    // S3 can answer a completion with 200 and still report an error in the body, so both are
    // checked.
    return request("POST", object + query, &answer, parts) == 200 && !answer.contains("<Error>");
}

bool CephStore::set_lifecycle(const QByteArray& rules) {
    // The store takes rules only with the body's MD5.
    const QByteArray md5 = QCryptographicHash::hash(rules, QCryptographicHash::Md5).toBase64();
    return request("PUT", QString("/%1?lifecycle=").arg(bucket), nullptr, rules,
                   {"Content-MD5: " + QString::fromLatin1(md5), "Content-Type: application/xml"}) == 200;
}

// `keys` changes only on success, so true with an empty list means that no upload is open. A key
// with several open uploads appears once for each.
bool CephStore::open_uploads(const QString& prefix, QStringList& keys) {
    QByteArray listing;
    if (request("GET",
                QString("/%1?prefix=%2&uploads=")
                    .arg(bucket, QString::fromLatin1(QUrl::toPercentEncoding(prefix))),
                &listing) != 200)
        return false;
    keys.clear();
    QRegularExpression key("<Upload>.*?<Key>([^<]*)</Key>");
    for (auto it = key.globalMatch(QString::fromUtf8(listing)); it.hasNext();) keys << it.next().captured(1);
    return true;
}

QString CephStore::log() const {
    QFile file(folder() + "/log/client.rgw.a.log");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The gateway's access lines: `beast: ... "METHOD PATH HTTP/1.1" STATUS ...`.
    QStringList requests;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int at = line.indexOf(" beast: ");
        const int quote = at < 0 ? -1 : line.indexOf('"', at);
        // Cuts away everything before the quoted request, so each returned line starts with the
        // method.
        if (quote >= 0)
            requests << QString::fromUtf8(line.mid(quote));
    }
    return requests.join('\n');
}

/*
 * Downloads an address into a part file and renames it to the save path once size and digest fit.
 * start asks for the bytes after those already on disk; the reply's slots then append data, and
 * slot_finished judges the outcome by status and headers. Failures go through fail, whose caller
 * says whether the part file stays for a later resume. offset is where this request began in the
 * file, received is the size reached so far, and reply is set while a request runs.
 */
#include "course/nets/httpdownload.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/weburl.h"
#include "share/iconfig.h"

namespace {

// The Referer some picture hosts ask for; a setting, none by default.
QByteArray referer() {
    if (!app_mgr || !app_mgr->config())
        return {};
    return app_mgr->config()->value("download_referer").toString().trimmed().toUtf8();
}

// Gives the digest in lower-case hex, or an empty text when the file cannot be opened; that equals
// no expected digest, as finish_file skips the check for an empty one.
QString file_md5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

HttpDownload::HttpDownload(const QString& url, const QString& save_path, QObject* parent)
    : QObject(parent), url(url), save_path(save_path), manager(new QNetworkAccessManager(this)) {
    request.setUrl(QUrl(url));
    request.setRawHeader("Connection", "Keep-Alive");
    const QByteArray ref = referer();
    if (!ref.isEmpty())
        request.setRawHeader("Referer", ref);
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    // Redirects are not followed: a 302 counts as an unexpected answer in expected_size, and the
    // part file is removed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

HttpDownload::~HttpDownload() {
    if (reply)
        reply->abort();
}

void HttpDownload::start() {
    if (reply)
        return;
    m_error.clear();
    if (save_path.isEmpty() || !uto::is_web_address(url)) {
        // Reported from the event loop, so that sg_failed comes after start has returned.
        QTimer::singleShot(0, this, [this] { fail(tr("下载地址无效"), true); });
        return;
    }
    QDir().mkpath(QFileInfo(save_path).absolutePath());
    part_file.setFileName(part_path());
    offset = part_file.exists() ? part_file.size() : 0;
    received = offset;
    if (!part_file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        QTimer::singleShot(0, this, [this] { fail(part_file.errorString(), true); });
        return;
    }
    // A part of 1000 bytes asks for "bytes=1000-"; with none it is "bytes=0-".
    request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    reply = manager->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpDownload::slot_metaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpDownload::slot_readyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpDownload::slot_downloadProgress);
    connect(reply, &QNetworkReply::finished, this, &HttpDownload::slot_finished);
}

void HttpDownload::slot_metaData() {
    // A server that ignores the range sends the whole file: start the part over.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && offset > 0) {
        part_file.resize(0);
        offset = 0;
        received = 0;
    }
}

void HttpDownload::slot_readyRead() {
    if (reply)
        take_data(reply);
}

bool HttpDownload::take_data(QNetworkReply* from) {
    const int status = from->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is dropped without failing, as slot_finished judges the status once the reply ends.
    if (status != 200 && status != 206) {
        from->readAll();  // an error page is not the file
        return true;
    }
    const QByteArray data = from->readAll();
    // Bytes kept from earlier runs count too: 10 MiB on disk and 7 MiB new exceed a limit of 16
    // MiB. The test precedes the write, so the excess is not stored.
    if (received + data.size() > size_limit) {
        fail(tr("下载的文件过大"), false);
        return false;
    }
    if (part_file.write(data) != data.size()) {
        fail(part_file.errorString(), true);
        return false;
    }
    received += data.size();
    return true;
}

void HttpDownload::slot_downloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    // Values are in KiB and include the resumed part: offset 2048 with 1024 of 4096 bytes gives 3
    // of 6. An unknown total comes as -1 and counts as 0.
    emit sg_progress(static_cast<int>((offset + bytesReceived) / 1024),
                     static_cast<int>((offset + qMax<qint64>(bytesTotal, 0)) / 1024));
}

// The size the finished part file must have by the reply's headers; -1 when the
// reply does not say; -2 when the reply is not the file asked for.
qint64 HttpDownload::expected_size(QNetworkReply* done) const {
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString range = QString::fromLatin1(done->rawHeader("Content-Range")).trimmed();
    if (status == 206) {
        static const QRegularExpression form("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$");
        const QRegularExpressionMatch match = form.match(range);
        // With offset 1000, "bytes 1000-4999/5000" gives 5000 and "bytes 0-4999/5000" gives -2, as
        // its data does not belong at the end of the part.
        if (!match.hasMatch() || match.captured(1).toLongLong() != offset)
            return -2;
        return match.captured(3) == "*" ? -1 : match.captured(3).toLongLong();
    }
    if (status == 200) {
        const QVariant length = done->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? length.toLongLong() : -1;
    }
    if (status == 416) {
        // Nothing past the part file: it may already hold the whole file.
        static const QRegularExpression form("^bytes \\*/(\\d+)$");
        const QRegularExpressionMatch match = form.match(range);
        return match.hasMatch() && match.captured(1).toLongLong() == offset ? offset : -2;
    }
    return -2;
}

void HttpDownload::slot_finished() {
    if (!reply)
        return;
    QNetworkReply* done = reply;
    // Cleared before anything can fail, so that fail does not abort a reply that has ended.
    reply = nullptr;
    done->deleteLater();
    // Takes what arrived after the last readyRead.
    if (!take_data(done))
        return;
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (done->error() == QNetworkReply::ContentOperationNotPermittedError)
        uto::message_box(tr("提示"), tr("下载失败"), {tr("确定")});
    const qint64 expected = expected_size(done);
    // Qt reports 416 as an error too, but it can mean that the part is complete, so expected_size
    // decides. After other errors the part stays for a resume.
    if (status != 416 && done->error() != QNetworkReply::NoError) {
        fail(done->errorString(), true);
        return;
    }
    if (expected == -2) {
        // A wrong range or an unexpected answer: what is in the part file may be wrong too.
        fail(tr("下载失败（HTTP %1）").arg(status), status >= 500 || status == 0);
        return;
    }
    if (finish_file(expected))
        emit sg_finished();
}

bool HttpDownload::finish_file(qint64 expected_size) {
    // Closing flushes buffered data, so the size read next is the full one.
    part_file.close();
    const qint64 size = QFileInfo(part_path()).size();
    if (expected_size >= 0 && size != expected_size) {
        // A part that is too short can be resumed (4000 of 5000 bytes); one that is too long
        // cannot and is removed.
        fail(tr("下载不完整"), size < expected_size);
        return false;
    }
    if (!expected_md5.isEmpty() && file_md5(part_path()) != expected_md5) {
        fail(tr("下载的文件校验失败"), false);
        return false;
    }
    // QFile::rename does not overwrite, so the old file has to go first.
    QFile::remove(save_path);
    if (!QFile::rename(part_path(), save_path)) {
        fail(tr("无法保存下载的文件"), true);
        return false;
    }
    qDebug() << " finished .................. ";
    return true;
}

void HttpDownload::fail(const QString& why, bool keep_part) {
    m_error = why;
    if (reply) {
        QNetworkReply* running = reply;
        // abort emits finished at once; with reply already null, slot_finished returns and the
        // failure is reported once.
        reply = nullptr;
        running->abort();
        running->deleteLater();
    }
    part_file.close();
    if (!keep_part)
        QFile::remove(part_path());
    qDebug() << "slot_error" << why << " error .................. ";
    emit sg_failed();
}

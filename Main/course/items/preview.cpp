#include "course/items/preview.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include "course/data/itemdata.h"
#include "course/items/encryptconfig.h"
#include "course/items/newfile.h"
#include "course/items/previewreason.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "frame/platform/platform.h"
#include "frame/weburl.h"
#include "share/iuser.h"

namespace uto {

namespace {

// The tool prints one short line; anything longer is not its address.
constexpr int kAddressLimit = 1024;
constexpr int kErrorLimit = 4096;

QString& tool_override() {
    static QString path;
    return path;
}

QSet<Preview*>& previews() {
    static QSet<Preview*> all;
    return all;
}

QString tr(const char* text) {
    return QCoreApplication::translate("Preview", text);
}

// Nothing is asked of the store once it has been emptied by a sign-out.
QString account_video_domain() {
    return global_data ? QString::fromStdString(global_data->video_domain()) : QString();
}

// Upload keys come from the server: only plain file names go into an address.
bool plain_key(const QString& key) {
    static const QRegularExpression pattern("^[A-Za-z0-9][A-Za-z0-9._-]{0,199}$");
    return pattern.match(key).hasMatch();
}

// The tool's one message, without its "utovault: serve: " prefix.
QString tool_message(const QByteArray& errors) {
    for (const QString& line : QString::fromUtf8(errors).split('\n')) {
        QString text = line.trimmed();
        for (const char* prefix : {"utovault: serve: ", "utovault: "}) {
            if (text.startsWith(QLatin1String(prefix)))
                text = text.mid(int(qstrlen(prefix)));
        }
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// The tool's address is on this computer and nowhere else.
bool loopback_address(const QString& address) {
    const QUrl url(address);
    return is_web_address(address) && url.scheme() == "http" && url.host() == "127.0.0.1" && url.port() > 0;
}

}  // namespace

PreviewSource preview_source(const tree::ItemData& video, int upload_type, const QString& video_domain) {
    PreviewSource place;
    if (video.file_type != kVideoFile) {
        place.error = tr("只有加密的视频可以预览。");
        return place;
    }
    if (is_first_generation(video.upload_key) || video.uto_path.endsWith(".uto5", Qt::CaseInsensitive)) {
        place.error = tr("该视频是第一代加密格式，暂不支持预览。");
        return place;
    }
    // The path is handed to the tool as an argument: an absolute one can never be read as an option.
    const QFileInfo local(video.uto_path);
    if (!video.uto_path.isEmpty() && local.isAbsolute() && local.isFile()) {
        place.source = QDir::cleanPath(local.absoluteFilePath());
        return place;
    }
    const QString remote = video_domain + video.upload_key;
    if (video.upload_finished && upload_type == kBandwidthServerUpload && plain_key(video.upload_key) && is_web_address(remote)) {
        place.source = remote;
        return place;
    }
    if (video.upload_finished && upload_type != kBandwidthServerUpload)
        place.error = tr("找不到本地加密文件“%1”。该视频存放在对象存储中，只能用本地加密文件预览。")
                          .arg(video.uto_path);
    else if (video.upload_finished)
        place.error =
            tr("找不到本地加密文件“%1”，视频在服务器上的地址也无效，无法预览。").arg(video.uto_path);
    else
        place.error = tr("找不到本地加密文件“%1”，视频也还没有上传完成，无法预览。").arg(video.uto_path);
    return place;
}

Preview::Preview(QObject* parent) : QObject(parent) {
    previews().insert(this);
    // A quitting program takes its previews with it (the tool also watches its parent).
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Preview::stop);
}

Preview::~Preview() {
    previews().remove(this);
    stop();
}

QString Preview::tool() {
    if (!tool_override().isEmpty())
        return tool_override();
    return QDir(platform::part_folders(QCoreApplication::applicationDirPath()).tools).filePath("utovault");
}

void Preview::set_tool(const QString& path) {
    tool_override() = path;
}

void Preview::stop_all() {
    for (Preview* preview : previews().values()) preview->stop();
}

qint64 Preview::process_id() const {
    return m_process ? m_process->processId() : 0;
}

void Preview::open(const tree::ItemData& video, int course_id) {
    if (m_state == kServing) {
        show_address();
        return;
    }
    if (m_state != kIdle)
        return;  // already on its way
    const int upload_type = current_upload_type();
    const PreviewSource place =
        preview_source(video, upload_type, upload_type == kBandwidthServerUpload ? account_video_domain() : QString());
    if (!place.error.isEmpty()) {
        fail(place.error);
        return;
    }
    const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    const EncryptionRun facts = encryption_run(video, account, course_id);
    m_state = kFetchingKey;
    const quint64 attempt = ++m_attempt;
    const QPointer<Preview> self(this);
    const QString source = place.source;
    start_worker([self, attempt, facts, source] {
        const KeyReply reply = fetch_content_key(facts);
        // Through the application object: the preview is looked at only on the GUI
        // thread, where it is either there or known to be gone.
        QMetaObject::invokeMethod(qApp, [self, attempt, source, reply] {
            if (self && self->m_attempt == attempt)
                self->key_arrived(source, reply);
        });
    });
}

void Preview::key_arrived(const QString& source, const KeyReply& reply) {
    if (!reply.error.isEmpty()) {
        fail(tr("无法获取视频的内容密钥：%1").arg(reply.error));
        return;
    }
    start_tool(source, reply.key.toUtf8());
}

void Preview::start_tool(const QString& source, const QByteArray& key) {
    m_state = kStarting;
    m_stdout.clear();
    m_stderr.clear();
    m_process = new QProcess(this);
    m_process->setProgram(tool());
    // The key goes through standard input, never an argument (other users can read those).
    m_process->setArguments({"serve", "--key-file", "-", source});
    connect(m_process, &QProcess::readyReadStandardOutput, this, &Preview::read_address);
    connect(m_process, &QProcess::readyReadStandardError, this, &Preview::read_errors);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) { tool_ended(code, int(status)); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            tool_failed_to_start();
    });
    m_process->start();
    if (!m_process)
        return;  // it could not start, and said so
    // Kept in the process's buffer until its pipe takes it; closing sends the end of the key.
    m_process->write(key);
    m_process->closeWriteChannel();
}

void Preview::read_address() {
    if (!m_process)
        return;
    const QByteArray more = m_process->readAllStandardOutput();
    if (m_state != kStarting)
        return;  // the tool writes nothing after its address
    m_stdout += more;
    const int end = m_stdout.indexOf('\n');
    if (end < 0) {
        if (m_stdout.size() > kAddressLimit)
            fail(tr("预览程序没有给出有效的地址。"));
        return;
    }
    const QString address = QString::fromUtf8(m_stdout.left(end)).trimmed();
    m_stdout.clear();
    if (!loopback_address(address)) {
        fail(tr("预览程序没有给出有效的地址。"));
        return;
    }
    m_address = address;
    m_state = kServing;
    emit sg_ready(address);
    show_address();
}

void Preview::read_errors() {
    if (!m_process)
        return;
    const QByteArray more = m_process->readAllStandardError();
    m_stderr += more.left(kErrorLimit - m_stderr.size());
}

void Preview::tool_ended(int exit_code, int exit_status) {
    read_errors();
    const QString message = tool_message(m_stderr);
    const bool before_address = m_state == kStarting;
    stop();
    if (!before_address)
        return;  // a preview that had started ended; its player sees the connection go
    if (!message.isEmpty()) {
        qWarning() << "preview tool:" << message;
        fail(tr("预览失败：%1").arg(preview_failure_reason(message)));
    }
    else if (exit_status == QProcess::CrashExit)
        fail(tr("预览程序意外退出。"));
    else
        fail(tr("预览程序没有给出地址就退出了（退出码 %1）。").arg(exit_code));
}

void Preview::tool_failed_to_start() {
    const QString why = m_process ? m_process->errorString() : QString();
    fail(tr("无法启动预览程序 %1：%2").arg(QDir::toNativeSeparators(tool()), why));
}

void Preview::show_address() {
    if (!open_web_address(m_address))
        message_box(tr("提示"), tr("没有找到可以打开视频的程序，请用播放器打开预览地址：%1").arg(m_address),
                    {tr("确定")});
}

void Preview::stop() {
    ++m_attempt;
    m_state = kIdle;
    m_address.clear();
    QProcess* process = m_process;
    m_process = nullptr;
    if (!process)
        return;
    process->disconnect(this);
    // The process object outlives the preview until the tool has ended, so that it is reaped.
    process->setParent(nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     &QObject::deleteLater);
    process->terminate();
}

void Preview::fail(const QString& why) {
    stop();
    emit sg_failed(why);
    // Later, from the event loop: the box waits for the user, and the preview may
    // be gone by then (a process signal may be on the stack now).
    QMetaObject::invokeMethod(
        qApp, [why] { message_box(tr("提示"), why, {tr("确定")}); }, Qt::QueuedConnection);
}

}  // namespace uto

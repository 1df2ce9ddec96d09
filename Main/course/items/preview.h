#pragma once
// Lets a publisher watch a protected video: `utovault serve` beside the program
// decrypts it on the fly for players on this computer, from the local protected
// file or from its copy on the bandwidth server, and the address it prints goes
// to the desktop's default handler. Nothing decrypted is written to the disk,
// and the content key only ever travels through the tool's standard input.
#include <QObject>
#include <QString>

class QProcess;

namespace tree {
struct ItemData;
}

namespace uto {

struct KeyReply;

// Where a preview reads a protected video from: its local protected file when
// that is there, else its copy on the bandwidth server (upload type 5) once the
// upload has finished. `error`, for the user, when there is neither.
struct PreviewSource {
    QString source;  // an absolute path or an http address
    QString error;
};
// `video_domain` is the account's video base address ("http://<flow_ip>/upload/").
PreviewSource preview_source(const tree::ItemData& video, int upload_type, const QString& video_domain);

// The preview of one video. A row owns it; its process ends when it dies, when
// the account signs out (stop_all) and when the program quits.
class Preview : public QObject {
    Q_OBJECT
public:
    enum State { kIdle, kFetchingKey, kStarting, kServing };

    explicit Preview(QObject* parent = nullptr);
    ~Preview() override;

    // The tool that serves previews: `utovault` in the program's tools folder
    // unless set (an empty path sets it back).
    static QString tool();
    static void set_tool(const QString& path);
    // Every preview stops (sign-out).
    static void stop_all();

    // GUI thread. Chooses the source, fetches the content key on a worker, starts
    // the tool and opens its address; a running preview is opened again. Every
    // failure shows its message box and is reported as sg_failed.
    void open(const tree::ItemData& video, int course_id);
    // Sends the tool SIGTERM; its process object is reaped after it ends.
    void stop();

    State state() const { return m_state; }
    QString address() const { return m_address; }
    // The tool's process id while it runs, else 0.
    qint64 process_id() const;

signals:
    void sg_ready(QString address);
    void sg_failed(QString why);

private:
    void key_arrived(const QString& source, const KeyReply& reply);
    void start_tool(const QString& source, const QByteArray& key);
    void read_address();
    void read_errors();
    void tool_ended(int exit_code, int exit_status);
    void tool_failed_to_start();
    void show_address();
    void fail(const QString& why);

    State m_state = kIdle;
    quint64 m_attempt = 0;  // a worker's key is used only by the attempt that asked for it
    QProcess* m_process = nullptr;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QString m_address;
};

}  // namespace uto

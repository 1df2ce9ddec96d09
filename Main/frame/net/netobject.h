#pragma once
// Base of every server request job: created on the GUI thread, the request runs
// on a worker thread of its own through the network module, and the reply comes
// back to the GUI thread through a queued call_back.
#include <string>
#include <QObject>
#include <QString>
#include "frame/net/netcall.h"

namespace Json {
class Value;
}
namespace share {
class INet;
}

class NetObject : public QObject {
    Q_OBJECT
public:
    explicit NetObject(int id) : id(id) {}

    // A box with the text, or nothing for an empty text.
    static void show_error(const QString& errMsg);

    // Called by NetMgr right after creation; a job without parameters starts here.
    virtual void on_created() {}

    // A failure is not shown in a box: whoever started the request reports it
    // (error() says why), so that work running through many requests tells of
    // its failures once, at its end.
    void report_quietly() { m_quiet = true; }
    QString error() const { return m_error; }

    // GUI thread: parses the reply and hands it to the job, or shows the error.
    Q_INVOKABLE void call_back(QString json_result, QString errMsg);

    const int id;

signals:
    void sg_finished(int id);
    // The request failed (error() says why); its box has been shown (or is
    // being shown) unless it reports quietly.
    void sg_failed(int id);

protected:
    using Operation = uto::NetOperation;
    using ThreadEntry = void* (*)(void*);

    // Starts `entry(this)` on a new worker thread; nothing waits for it.
    void run_worker(ThreadEntry entry);
    // Worker side: calls the module and posts call_back to the GUI thread.
    void request(const Operation& operation);
    // Worker side: `call(net, body, result)` with the body written as styled JSON.
    void request(bool (share::INet::*call)(std::string, std::string&), const Json::Value& body);

    using BodyCall = bool (share::INet::*)(std::string, std::string&);
    // GUI thread: writes the body now, from records the caller will not change
    // until the reply, and sends it from a worker thread.
    void send(BodyCall call, const Json::Value& body);

    // GUI thread, after the module answered: the default parses the text and
    // hands it to handle_reply; jobs that do not read their reply override this.
    // A non-empty errMsg on return is shown to the user.
    virtual void handle_text(const QString& json_result, QString& errMsg);
    // GUI thread, after a parseable reply: read it, update the program's state and
    // emit the signals.
    virtual void handle_reply(const Json::Value& reply, QString& errMsg) {
        (void)reply;
        (void)errMsg;
    }

private:
    bool m_quiet = false;
    QString m_error;
};

#include "frame/net/netobject.h"

#include <json/value.h>
#include "frame/jsonutil.h"
#include "frame/messagebox.h"
#include "frame/net/netcall.h"
#include "share/inet.h"

void NetObject::show_error(const QString& errMsg) {
    if (!errMsg.isEmpty())
        uto::message_box(tr("提示"), errMsg, {tr("确定")});
}

void NetObject::run_worker(ThreadEntry entry) {
    uto::start_worker([entry, this] { entry(this); });
}

// The method is found by name at run time, so call_back must stay invokable with two QString
// parameters.
void NetObject::request(const Operation& operation) {
    uto::call_net_module(this, "call_back", metaObject()->className(), operation);
}

void NetObject::request(bool (share::INet::*call)(std::string, std::string&), const Json::Value& body) {
    const std::string text = uto::write_json(body);
    // Capturing `text` by reference works because the operation has run before request returns.
    request([call, &text](share::INet& net, std::string& result) { return (net.*call)(text, result); });
}

void NetObject::send(BodyCall call, const Json::Value& body) {
    const std::string text = uto::write_json(body);
    // `text` is copied into the worker, which may start after send has returned.
    uto::start_worker([this, call, text] {
        request([call, &text](share::INet& net, std::string& result) { return (net.*call)(text, result); });
    });
}

void NetObject::handle_text(const QString& json_result, QString& errMsg) {
    Json::Value reply;
    const std::string text = json_result.toUtf8().toStdString();
    if (!uto::parse_json(text, reply)) {
        errMsg = "parser json failed. ";
        return;
    }
    // A member of an unexpected type must not end the program from inside the event loop.
    try {
        handle_reply(reply, errMsg);
    } catch (const std::exception&) {
        errMsg = uto::unreadable_reply_text();
    }
}

void NetObject::call_back(QString json_result, QString errMsg) {
    if (errMsg.isEmpty())
        handle_text(json_result, errMsg);
    if (!errMsg.isEmpty()) {
        m_error = errMsg;
        emit sg_failed(id);  // before the box, which waits for the user
    }
    if (!m_quiet)
        show_error(errMsg);
}

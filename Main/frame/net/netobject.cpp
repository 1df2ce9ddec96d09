#include "frame/net/netobject.h"

#include <thread>
#include <QCoreApplication>
#include <json/reader.h>
#include <json/writer.h>
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "share/inet.h"

void NetObject::show_error(const QString& errMsg) {
    if (!errMsg.isEmpty())
        uto::message_box(tr("提示"), errMsg, {tr("确定")});
}

void NetObject::run_worker(ThreadEntry entry) { std::thread(entry, this).detach(); }

void NetObject::request(const Operation& operation) {
    QString json_result, errMsg;
    auto* net = app_mgr ? dynamic_cast<share::INet*>(app_mgr->find_module("NetWork")) : nullptr;
    if (!net) {
        errMsg = QCoreApplication::translate(metaObject()->className(), "网络模块未加载成功！");
    } else {
        std::string result;
        if (operation(*net, result))
            json_result = QString::fromUtf8(result.data(), static_cast<int>(result.size()));
        else
            errMsg = QString::fromUtf8(result.data(), static_cast<int>(result.size()));
    }
    QMetaObject::invokeMethod(this, "call_back", Qt::AutoConnection, Q_ARG(QString, json_result),
                              Q_ARG(QString, errMsg));
}

void NetObject::request(bool (share::INet::*call)(std::string, std::string&), const Json::Value& body) {
    const std::string text = Json::StyledWriter().write(body);
    request([call, &text](share::INet& net, std::string& result) { return (net.*call)(text, result); });
}

void NetObject::call_back(QString json_result, QString errMsg) {
    if (errMsg.isEmpty()) {
        Json::Value reply;
        const std::string text = json_result.toUtf8().toStdString();
        if (!Json::Reader().parse(text, reply, true))
            errMsg = "parser json failed. ";
        else
            handle_reply(reply, errMsg);
    }
    show_error(errMsg);
}

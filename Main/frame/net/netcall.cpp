#include "frame/net/netcall.h"

#include <atomic>
#include <thread>
#include <QCoreApplication>
#include <QDebug>
#include <QObject>
#include "frame/mgr.h"
#include "share/inet.h"

namespace uto {

namespace {
std::atomic<int> workers{0};
}  // namespace

void start_worker(std::function<void()> work) {
    ++workers;
    std::thread([work = std::move(work)] {
        work();
        --workers;
    }).detach();
}

int running_workers() {
    return workers;
}

void call_net_module(QObject* receiver, const char* method, const char* context,
                     const NetOperation& operation) {
    QString json_result, errMsg;
    auto* net = app_mgr ? dynamic_cast<share::INet*>(app_mgr->find_module("NetWork")) : nullptr;
    if (!net) {
        errMsg = QCoreApplication::translate(context, "网络模块未加载成功！");
    } else {
        std::string result;
        const bool ok = operation(*net, result);
        (ok ? json_result : errMsg) = QString::fromUtf8(result.data(), static_cast<int>(result.size()));
    }
    QMetaObject::invokeMethod(receiver, method, Qt::AutoConnection, Q_ARG(QString, json_result),
                              Q_ARG(QString, errMsg));
}

void end_server_session() {
    auto* net = app_mgr ? dynamic_cast<share::INet*>(app_mgr->find_module("NetWork")) : nullptr;
    if (!net)
        return;
    start_worker([net] {
        std::string result;
        if (!net->logout(result))
            qDebug() << "@session not revoked on the server:" << QString::fromStdString(result);
    });
}

}  // namespace uto

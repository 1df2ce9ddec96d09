#include "frame/net/netcall.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <QCoreApplication>
#include <QDebug>
#include <QObject>
#include "frame/mgr.h"
#include "share/inet.h"

namespace uto {

namespace {
std::atomic<int> workers{0};
std::atomic<int> module_calls{0};
std::atomic<bool> modules_closing{false};  // the exit is taking the modules away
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

bool with_net_module(const std::function<void(share::INet& net)>& operation) {
    // Counted before the exit's mark is looked at: the exit marks first, then
    // waits for the count, so it either waits for this call or this call sees
    // the mark and leaves the modules alone.
    ++module_calls;
    auto* net = !modules_closing && app_mgr ? dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"))
                                            : nullptr;
    if (net)
        operation(*net);
    --module_calls;
    return net != nullptr;
}

bool wait_for_module_calls(int ms) {
    modules_closing = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (module_calls > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return module_calls == 0;
}

void call_net_module(QObject* receiver, const char* method, const char* context,
                     const NetOperation& operation) {
    QString json_result, errMsg;
    const bool loaded = with_net_module([&](share::INet& net) {
        std::string result;
        const bool ok = operation(net, result);
        (ok ? json_result : errMsg) = QString::fromUtf8(result.data(), static_cast<int>(result.size()));
    });
    if (!loaded)
        errMsg = QCoreApplication::translate(context, "网络模块未加载成功！");
    QMetaObject::invokeMethod(receiver, method, Qt::AutoConnection, Q_ARG(QString, json_result),
                              Q_ARG(QString, errMsg));
}

void end_server_session() {
    start_worker([] {
        with_net_module([](share::INet& net) {
            std::string result;
            if (!net.logout(result))
                qDebug() << "@session not revoked on the server:" << QString::fromStdString(result);
        });
    });
}

}  // namespace uto

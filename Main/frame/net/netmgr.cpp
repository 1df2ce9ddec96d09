#include "frame/net/netmgr.h"

#include <atomic>

namespace {
std::atomic<int> id_counter{0};
}

NetMgr* NetMgr::instance() {
    static NetMgr* manager = new NetMgr;
    return manager;
}

int NetMgr::get_id() {
    return ++id_counter;
}

void NetMgr::slot_result(int id) {
    // A job is only freed here; nothing must be pending for it (worker or call_back).
    delete jobs.value(id);
    jobs.remove(id);
}

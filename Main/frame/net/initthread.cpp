/*
 * One second after construction a configuration job is created; when it finishes, the values are
 * copied out of the shared store and sg_update tells listeners to read them.
 */
#include "frame/net/initthread.h"

#include <QTimer>
#include "frame/gdata.h"
#include "frame/net/getconfig.h"
#include "frame/net/netmgr.h"

InitThread::InitThread(share::IMgr* mgr) : mgr(mgr) {
    QTimer::singleShot(1000, this, &InitThread::slot_getConfigs);
}

void InitThread::slot_getConfigs() {
    GetConfig* job = NetMgr::instance()->create_job<GetConfig>();
    // The job is already running here, but its reply is queued to this thread and cannot arrive
    // before the slot returns.
    connect(job, &NetObject::sg_finished, this, &InitThread::slot_newversion);
}

void InitThread::slot_newversion() {
    m_min_version = global_data ? global_data->value("min_version", "100.0.0").toString() : "100.0.0";
    m_current_version = global_data ? global_data->value("current_version", "0.0.0").toString() : "0.0.0";
    m_down_url = global_data ? global_data->value("down_url", "0.0.0").toString() : "0.0.0";
    emit sg_update(true);
}

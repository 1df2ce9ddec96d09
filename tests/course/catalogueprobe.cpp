/*
 * Runs a new request on each call, waits for it, then searches that job's records for the uuid.
 */
#include "catalogueprobe.h"

#include <QSignalSpy>
#include "course/nets/getcourse.h"
#include "frame/net/netmgr.h"

QString server_parent_of(const QString& uuid) {
    auto* job = NetMgr::instance()->create_job<GetCourse>(nullptr);
    QSignalSpy done(job, &NetObject::sg_finished);
    job->start();
    // wait() sees only new signals, so one already recorded during start() is caught by isEmpty().
    if (!done.wait(10000) && done.isEmpty())
        return "<no answer>";
    for (const tree::ItemData* record : job->records()) {
        if (record->uuid == uuid)
            return record->parent_uuid;
    }
    return "<absent>";
}

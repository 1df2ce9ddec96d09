#pragma once
// The registry of request jobs and the one id counter they share.
#include <utility>
#include <QMap>
#include <QObject>
#include "frame/net/netobject.h"

class NetMgr : public QObject {
    Q_OBJECT
public:
    // Created on first use, kept until the process ends.
    static NetMgr* instance();

    // The next id of the process-wide counter (the first is 1).
    int get_id();

    template <class T, class... Args>
    T* create_job(Args&&... args) {
        T* job = new T(get_id(), std::forward<Args>(args)...);
        jobs.insert(job->id, job);
        job->on_created();
        return job;
    }

    NetObject* job(int id) const { return jobs.value(id); }

public slots:
    void slot_result(int id);

private:
    QMap<int, NetObject*> jobs;
};

#include "roadhelpers.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

bool write_filled(const QString& path, int mib, char fill) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(1 << 20, fill);
    for (int i = 0; i < mib; ++i) {
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start("ffmpeg", QStringList{"-y", "-loglevel", "error"} + arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

bool wait_job(NetObject* job) {
    QSignalSpy done(job, &NetObject::sg_finished);
    return done.wait(15000) || done.count() > 0;
}

tree::ItemData* node(const QString& uuid, int category, const QString& parent) {
    auto* r = new tree::ItemData;
    r->uuid = uuid;
    r->name = uuid;
    r->category = category;
    r->parent_uuid = parent;
    return r;
}

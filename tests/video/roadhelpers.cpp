/*
 * Builds catalogue records on the test server through the program's own request classes and reads
 * files and content keys back to compare them with local data. make_course_section sends records
 * made by node and waits with wait_job, while opens_to gets its key from content_key before it
 * decrypts. The request helpers rely on NetMgr and app_mgr, so both must be set up and an account
 * signed in first.
 */
#include "roadhelpers.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <json/value.h>
#include "course/data/itemdata.h"
#include "course/items/videoitem.h"
#include "course/items/worklist.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/nets/getcourselist.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "frame/net/netobject.h"
#include "share/inet.h"
#include "share/iuser.h"
#include "vaultreader.h"

bool write_filled(const QString& path, int mib, char fill) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One block of 1 MiB (1 << 20 bytes) is written again for each step, so memory use does not
    // grow with `mib`.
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
    // waitForFinished is also false when the tool cannot be started, so the exit code counts only
    // for a process that ended within 60 s.
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

bool wait_job(NetObject* job) {
    // The spy hears only what is emitted from here on, so call this right after start(), before
    // any event loop runs.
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

bool make_course_section(const QString& prefix, CourseSection& made) {
    tree::ItemData* fresh = node(prefix + "-course", tree::kCourse, "0");
    // The course goes first, in a request of its own; the chapter and section follow together,
    // linked by parent uuid.
    auto* add_course = NetMgr::instance()->create_job<AddCourseEx>();
    add_course->start(fresh, nullptr);
    if (!wait_job(add_course))
        return false;
    tree::ItemData* chapter = node(prefix + "-chapter", tree::kChapter, fresh->uuid);
    made.section = node(prefix + "-section", tree::kSection, chapter->uuid);
    auto* add = NetMgr::instance()->create_job<AddCourse>();
    add->start({chapter, made.section});
    if (!wait_job(add))
        return false;
    auto* read = NetMgr::instance()->create_job<GetCourse>(nullptr);
    read->start();
    if (!wait_job(read))
        return false;
    made.course = nullptr;
    // The course is taken from the records read back, matched by uuid, because the caller needs
    // the id the server gave it.
    for (tree::ItemData* record : read->records()) {
        if (record->uuid == fresh->uuid)
            made.course = record;
    }
    return made.course && made.course->id > 0;
}

QList<tree::ItemData*> section_files(tree::ItemData* section, bool* answered) {
    auto* job = NetMgr::instance()->create_job<GetCourseList>(true);
    // Connected before start(), so that even an immediate answer is caught.
    QSignalSpy listed(job, &GetCourseList::sg_list);
    job->start(section->uuid, section);
    listed.wait(15000);
    if (answered)
        *answered = !listed.isEmpty();
    return listed.isEmpty() ? tree::ItemList() : listed[0][0].value<tree::ItemList>();
}

std::string content_key(const QString& uuid, int course_id) {
    auto* net = dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"));
    Json::Value request;
    request["busi_id"] = app_mgr->user()->account_id();
    request["busi_tag"] = 2019;
    request["course_id"] = course_id;
    request["video_uuid"] = uuid.toStdString();
    std::string reply;
    Json::Value key;
    // The order matters: a null module is caught before the call, and the reply is parsed only
    // after a request that succeeded.
    if (!net || !net->get_crypt_key(uto::write_json(request), reply) || !uto::parse_json(reply, key))
        return {};
    return key["crypt_key"].asString();
}

bool opens_to(const tree::ItemData& file, int course_id, const QByteArray& held, const QString& source,
              const QString& scratch) {
    const std::string key = content_key(file.uuid, course_id);
    if (key.empty())
        return false;
    const QString fetched = scratch + "/fetched.uto6";
    QFile copy(fetched);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(held) != held.size())
        return false;
    // Closing writes out what QFile still buffers; the decryption opens the file by its path and
    // must find it whole.
    copy.close();
    std::string why;
    const QString plain = scratch + "/plain.mp4";
    // A leftover from an earlier call must not pass for this call's result.
    QFile::remove(plain);
    if (!uto::decrypt_vault_file(fetched.toStdString(), plain.toStdString(), key, why)) {
        qWarning() << why.c_str();
        return false;
    }
    return file_bytes(plain) == file_bytes(source);
}

void set_up_list(WorkList& list, uto::WorkJournal* journal, const QString& section_uuid, const QString& save_dir) {
    list.set_journal(journal);
    list.set_section(section_uuid, 0);
    list.set_save_dir(save_dir);
}

bool stop_once_encrypted(WorkList& list, VideoItem* job) {
    // Connected before the start so that no step is missed; the is_stopped() test keeps later
    // changes from stopping the list again.
    QObject::connect(job, &VideoItem::sg_changed, &list, [&list, job] {
        if (job->is_encrypted() && !job->is_stopped())
            list.stop_all();
    });
    list.start_all();
    // The wait also ends on a stop or failure before encryption, so is_encrypted() decides the
    // result.
    return QTest::qWaitFor([job] { return job->is_stopped() || job->state() == VideoItem::kFailed; }, 60000) &&
           job->is_encrypted();
}

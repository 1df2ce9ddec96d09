#pragma once
// Small helpers the video tests share: files, generated media and catalogue
// records (bytes and their digests come from testbytes.h).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <string>
#include "testbytes.h"

class NetObject;
class VideoItem;
class WorkList;
namespace uto {
class WorkJournal;
}
namespace tree {
struct ItemData;
}

// Writes `mib` MiB of the byte `fill`; false when the file could not be written.
bool write_filled(const QString& path, int mib, char fill);
// Runs the ffmpeg command-line tool quietly; true when it succeeded.
bool ffmpeg(const QStringList& arguments);
// Waits for a request's end; false when it did not come in time.
bool wait_job(NetObject* job);
// A new record named after its uuid.
tree::ItemData* node(const QString& uuid, int category, const QString& parent);
// A course with one chapter and one section, made with the program's own
// requests for the signed-in account; the course record carries its server id.
// False when the server did not take them.
struct CourseSection {
    tree::ItemData* course = nullptr;
    tree::ItemData* section = nullptr;
};
bool make_course_section(const QString& prefix, CourseSection& made);
// The files the server lists for `section`; `answered`, when given, says
// whether it listed them at all (none listed and a refusal look the same).
QList<tree::ItemData*> section_files(tree::ItemData* section, bool* answered = nullptr);
// The content key the server gives the signed-in account for the video
// `uuid` of the course `course_id`; empty when it gives none.
std::string content_key(const QString& uuid, int course_id);
// Whether `held`, the stored bytes of `file` in the course `course_id`, decrypt
// with the server's content key to the bytes of `source`; copies go to `scratch`.
bool opens_to(const tree::ItemData& file, int course_id, const QByteArray& held, const QString& source,
              const QString& scratch);
// A list as the add-video window sets it up: writing to `journal`, new files
// going to `section_uuid` (numbered from 1) with their outputs in `save_dir`.
void set_up_list(WorkList& list, uto::WorkJournal* journal, const QString& section_uuid, const QString& save_dir);
// Starts the list and stops it at the very step `job` is encrypted (the
// journal, connected first, has written it); false when it did not get there.
bool stop_once_encrypted(WorkList& list, VideoItem* job);

#pragma once
// Small helpers the video tests share: files, digests, downloads, generated
// media and catalogue records.
#include <QByteArray>
#include <QString>
#include <QStringList>

class NetObject;
namespace tree {
struct ItemData;
}

// The file's bytes, or "<absent>" when it cannot be read.
QByteArray file_bytes(const QString& path);
// Writes `mib` MiB of the byte `fill`; false when the file could not be written.
bool write_filled(const QString& path, int mib, char fill);
QString md5_hex(const QByteArray& bytes);
// The body of a GET, or "<error>" when the address does not answer with one.
QByteArray http_get(const QString& url);
// Runs the ffmpeg command-line tool quietly; true when it succeeded.
bool ffmpeg(const QStringList& arguments);
// Waits for a request's end; false when it did not come in time.
bool wait_job(NetObject* job);
// A new record named after its uuid.
tree::ItemData* node(const QString& uuid, int category, const QString& parent);

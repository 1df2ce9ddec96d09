#pragma once
// Small helpers the video tests share: files, generated media and catalogue
// records (bytes and their digests come from testbytes.h).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include "testbytes.h"

class NetObject;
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

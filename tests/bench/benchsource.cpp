/*
 * Builds the input video for the road benchmarks and evens out cache state between timed runs; the
 * source must exist before settling, which reads it back in.
 */
#include "benchsource.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

bool write_bench_source(const QString& path, qint64 mib) {
    QProcess ffmpeg;
    // faststart puts the index ahead of the media data, so the clip stays whole whatever is
    // appended.
    ffmpeg.start("ffmpeg",
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=5",
                  "-movflags", "+faststart", "-f", "mp4", path});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    QByteArray block(4 << 20, Qt::Uninitialized);
    // For 8 MiB and a 20000-byte clip, 8368608 bytes remain: one full block, then 4174304 bytes.
    for (qint64 left = (mib << 20) - file.size(); left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block.constData(), std::min<qint64>(block.size(), left)) < 0)
            return false;
    }
    return file.flush();
}

// Syncing comes first because drop_caches frees only clean pages.
void settle_machine(const QString& source) {
    ::sync();
    QFile drop("/proc/sys/vm/drop_caches");
    if (drop.open(QIODevice::WriteOnly) && drop.write("1") == 1 && drop.flush()) {
        drop.close();
        QProcess cat;
        // Without this redirect QProcess would buffer the whole video in this process's memory.
        cat.setStandardOutputFile(QProcess::nullDevice());
        cat.start("cat", {source});
        cat.waitForFinished(-1);
        return;
    }
    static bool told = false;
    if (!told)
        std::printf(
            "note: the page cache cannot be emptied between contenders (needs root); "
            "the figures then depend on which contender meets memory freed by the one before\n");
    told = true;
}

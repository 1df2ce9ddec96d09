#include "course/items/mediaprobe.h"

#include <cstdio>
#include <QFile>
extern "C" {
#include <libavformat/avformat.h>
}

namespace uto {

MediaProbe probe_media(const QString& path) {
#if LIBAVFORMAT_VERSION_MAJOR < 58
    // Older FFmpeg needs its formats registered once; newer ones do it themselves.
    static const bool registered = [] {
        av_register_all();
        return true;
    }();
    (void)registered;
#endif
    MediaProbe probe;
    AVFormatContext* context = nullptr;
    const QByteArray local = QFile::encodeName(path);
    if (avformat_open_input(&context, local.constData(), nullptr, nullptr) < 0)
        return probe;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        std::fputs("get stream info erro ------------------ ", stderr);
        std::fflush(stderr);
    }
    // Some demuxers take almost any bytes (a text file opens as a subtitle or
    // raw data): only a sound or picture stream makes the file something to play.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVMediaType type = context->streams[i]->codecpar->codec_type;
        probe.playable = probe.playable || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    }
    const int64_t duration = context->duration;
    avformat_close_input(&context);
    if (duration > 0) {
        const int64_t seconds = duration / 1000000;
        probe.seconds = seconds > 0x7fffffff ? 0x7fffffff : static_cast<int>(seconds);
    }
    return probe;
}

}  // namespace uto

#include "course/items/mediaprobe.h"

#include <cstdio>
#include <QFile>
extern "C" {
#include <libavformat/avformat.h>
}

namespace uto {

int probe_duration_seconds(const QString& path) {
#if LIBAVFORMAT_VERSION_MAJOR < 58
    // Older FFmpeg needs its formats registered once; newer ones do it themselves.
    static const bool registered = [] {
        av_register_all();
        return true;
    }();
    (void)registered;
#endif
    AVFormatContext* context = nullptr;
    const QByteArray local = QFile::encodeName(path);
    if (avformat_open_input(&context, local.constData(), nullptr, nullptr) < 0)
        return 0;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        std::fputs("get stream info erro ------------------ ", stderr);
        std::fflush(stderr);
    }
    const int64_t duration = context->duration;
    avformat_close_input(&context);
    if (duration <= 0)
        return 0;
    const int64_t seconds = duration / 1000000;
    return seconds > 0x7fffffff ? 0x7fffffff : static_cast<int>(seconds);
}

}  // namespace uto

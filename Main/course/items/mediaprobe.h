#pragma once
#include <QString>

namespace uto {

struct MediaProbe {
    // The container opened and holds at least one audio or video stream.
    bool playable = false;
    // Play length in whole seconds; 0 when the container says nothing.
    int seconds = 0;
};

// What the file's container says about it.
MediaProbe probe_media(const QString& path);

}  // namespace uto

#pragma once
#include <QString>

namespace uto {

// The play length of a media file in whole seconds, read from its container;
// 0 when the file cannot be opened or says nothing.
int probe_duration_seconds(const QString& path);

}  // namespace uto

#pragma once
// The texts of a video row's status columns.
#include <QString>

namespace uto {

// "  hh:mm:ss" (two leading blanks).
QString format_duration(int seconds);
// Bytes as "1.50 M" (MiB with two decimals).
QString format_megabytes(qint64 bytes);
// current / total × 100 with two decimals and "%"; 0.00% for an empty total.
QString format_percent(qint64 current, qint64 total);

}  // namespace uto

#pragma once
// Where a protected file is written: a name of its own in the save folder, so
// that no record's output replaces another's (the same source added twice, or
// two sources of one name from different folders).
#include <QString>

namespace uto {

// The longest file name, in bytes, that the file systems we write to take.
constexpr int kFileNameMaxBytes = 255;

// `folder`/`file_name``suffix`, or "name (2).mp4" + suffix, "name (3).mp4" + suffix …
// for the first name that no file in the folder has and no other record of this
// run of the program has been given. The name is shortened (at a character
// boundary) to fit kFileNameMaxBytes. The path is reserved until released.
QString choose_output_path(const QString& folder, const QString& file_name, const QString& suffix);

// Gives a reserved path back, for a record that moved to another folder before
// anything was written.
void release_output_path(const QString& path);

}  // namespace uto

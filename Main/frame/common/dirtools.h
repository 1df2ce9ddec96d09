#pragma once
#include <QString>
#include <QStringList>

namespace uto {

// Empties `path` and keeps the folder; false when it did not exist. Entries that
// cannot be deleted are given up, so this always ends.
bool clear_dir(const QString& path);
// Creates every missing folder of a "/"-separated path; false at the first failure.
bool make_path(const QString& path);
// Absolute paths of the entries of `dir`, descending into folders while depth allows.
QStringList list_entries(const QString& dir, bool recurse, int depth);

}  // namespace uto

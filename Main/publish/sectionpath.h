#pragma once
// The section a command names by its path in the catalogue, "分类/课程/章/节":
// found by its names, and made (with the program's own requests) when asked to.
// Waits for each request in a local event loop: for programs without a window.
#include <QString>
#include <QStringList>
#include "course/data/itemdata.h"

namespace uto {

struct SectionPath {
    QStringList categories;  // none, a category, or a category and its sub-category
    QString course, chapter, section;
};
// Reads "课程/章/节", "分类/课程/章/节" or "分类/子分类/课程/章/节" (names
// trimmed, none empty); an empty text when it is one of these, else why not.
QString parse_section_path(const QString& text, SectionPath& path);

struct FoundSection {
    enum Outcome { kFound, kMissing, kFailed } outcome = kFailed;
    QString error;                     // kMissing: what is missing; kFailed: why
    int course_id = -1;
    tree::ItemData* section = nullptr;  // kFound
    tree::ItemList files;               // kFound: the files the server lists in the section
    QStringList created;               // what --create made (or would make, dry)
};

// Looks the path up for the signed-in account. Without a course category the
// course is looked for in every category (it must be the only one of its
// name). With `create`, what is missing is made (a new course is described by
// its name); with `dry` as well, nothing is made and `created` says what would be.
FoundSection find_section(const SectionPath& path, bool create, bool dry);

}  // namespace uto

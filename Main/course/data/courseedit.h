#pragma once
// What the course and category editors decide without their windows: the
// course check, the advert text, the category choices and the picture record.
#include <QString>
#include <QStringList>
#include "course/data/itemdata.h"

namespace tree {

class TreeData;

// Texts of a course form, as typed.
struct CourseInput {
    QString name;
    QString description;
    QString number;
    QString advert_words;
    int order = 0;            // the order number typed
    QString category_uuid;    // empty for "无分类"
    QString subcategory_uuid; // empty for "无分类"
    int advert_font = 10;
    QString advert_color = "#FFFFFF";
};

constexpr int kCourseNameLimit = 40;
constexpr int kCourseDescriptionLimit = 200;
constexpr int kAdvertWordsLimit = 64;

// Checks the input and, when it is fine, writes it into `course` and returns
// an empty text; otherwise returns the message for the user and leaves
// `course` as it was.
QString check_and_fill_course(const CourseInput& input, ItemData& course);

// Characters as a reader counts them (a character outside the basic plane is one).
int character_count(const QString& text);
// The first `count` characters, never cutting a character in two.
QString first_characters(const QString& text, int count);

struct AdvertText {
    QString words;
    int font = 10;
    QString color = "#FFFFFF";
};
// The advert of `remark2`; defaults when it is empty or not JSON.
AdvertText read_advert(const QString& remark2);
// The compact JSON for `remark2` (words trimmed and cut to 64 characters).
QString write_advert(const QString& words, int font, const QString& color);

// Entries of a choice box: names with their uuids, and the entry to select.
struct Choices {
    QStringList names;
    QStringList uuids;
    int selected = 0;
};
// Categories (or the sub-categories of `category_uuid`) followed by "无分类"
// with "0"; `wanted` is selected, else the last entry.
Choices category_choices(const TreeData* registry, const QString& wanted, const QString& none_text);
Choices subcategory_choices(const TreeData* registry, const QString& category_uuid, const QString& wanted,
                            const QString& none_text);
// Records of the list followed by `none_text` with "0"; `wanted` is selected,
// else the last entry.
Choices node_choices(const ItemList& records, const QString& wanted, const QString& none_text);

// The facts about a chosen picture file.
struct PictureFile {
    QString path;
    QString md5;
    qint64 size = 0;
    QString name;
    QString suffix;
};
// The record a chosen picture is registered as: the course's existing picture
// of that type (unchanged and not to be uploaded when the digest is the same),
// or a new record not yet attached to the course.
ItemData* make_image_record(ItemData* course, int type, const PictureFile& file, int account_id);

}  // namespace tree

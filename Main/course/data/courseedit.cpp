/*
 * Turns what a course form holds into course, advert and picture records, and builds the lists for
 * its category selectors. check_and_fill_course validates the input and packs the advert through
 * write_advert into remark2 as JSON, which read_advert unpacks again. The selector functions all
 * go through node_choices. Texts are measured in whole Unicode characters, not in QString units.
 */
#include "course/data/courseedit.h"

#include <QCoreApplication>
#include <json/value.h>
#include <json/writer.h>
#include "course/data/treedata.h"
#include "frame/common/common.h"
#include "frame/jsonutil.h"

namespace tree {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("AddCourseForm", text);
}

// Gives names such as "7-<uuid>.png" for account 7. The uuid is new on each call, so a replacement
// picture gets a different key from the one before.
QString object_key(int account_id, const QString& suffix) {
    return tr("%1-%2.%3").arg(account_id).arg(uto::new_uuid_text(), suffix);
}

}  // namespace

int character_count(const QString& text) {
    // A character outside the basic plane, such as an emoji, takes two QString units but counts as
    // one here.
    return text.toUcs4().size();
}

// Cutting the UCS-4 form cannot split a surrogate pair, which left() on the QString could.
QString first_characters(const QString& text, int count) {
    const QVector<uint> characters = text.toUcs4();
    if (characters.size() <= count)
        return text;
    return QString::fromUcs4(characters.constData(), count);
}

// All checks come before the first assignment, so a rejected input leaves `course` untouched. The
// returned text is the message to show; empty means the record was filled.
QString check_and_fill_course(const CourseInput& input, ItemData& course) {
    const QString name = input.name.trimmed();
    const QString description = input.description.trimmed();
    if (name.isEmpty() || description.isEmpty())
        return tr("课程名和课程描述不可以为空！");
    if (character_count(name) > kCourseNameLimit)
        return tr("课程名长度超过40字符！");
    if (character_count(description) > kCourseDescriptionLimit)
        return tr("课程描目述内容长度超过200字符！");
    course.name = name;
    course.discrible = description;
    // The deepest chosen node becomes the parent: none gives parent "0" at level 0, a category
    // level 1, a subcategory level 2. A subcategory without a category is ignored.
    course.parent_uuid = "0";
    course.level = 0;
    if (!input.category_uuid.isEmpty()) {
        course.parent_uuid = input.category_uuid;
        course.level = 1;
        if (!input.subcategory_uuid.isEmpty()) {
            course.parent_uuid = input.subcategory_uuid;
            course.level = 2;
        }
    }
    course.category = kCourse;
    course.remark1 = input.number.trimmed();
    course.remark2 = write_advert(input.advert_words, input.advert_font, input.advert_color);
    // The order is stored reversed: a larger input gives a smaller order_num, so order 3 becomes
    // kOrderBase - 3.
    course.order_num = kOrderBase - input.order;
    return {};
}

AdvertText read_advert(const QString& remark2) {
    AdvertText advert;
    Json::Value value;
    // Empty, unparsable or non-object text yields the default advert. The object test must precede
    // the lookups below, since JsonCpp does not allow access by name on an array or a plain value.
    if (remark2.isEmpty() || !uto::parse_json(remark2.toStdString(), value) || !value.isObject())
        return advert;
    // Each member is taken only if its type fits, so one bad member keeps its default without
    // losing the others.
    if (value["font"].isIntegral())
        advert.font = uto::json_int(value["font"]);
    if (value["color"].isString())
        advert.color = uto::json_text(value["color"]);
    if (value["text"].isString())
        advert.words = uto::json_text(value["text"]);
    return advert;
}

QString write_advert(const QString& words, int font, const QString& color) {
    Json::Value value(Json::objectValue);
    // Words that are too long are cut silently, unlike the course name, which is rejected.
    value["text"] = first_characters(words.trimmed(), kAdvertWordsLimit).toStdString();
    value["font"] = font;
    value["color"] = color.toStdString();
    return QString::fromStdString(Json::FastWriter().write(value));
}

// Builds parallel lists of names and uuids with the "none" entry, uuid "0", always last. With
// three records, wanting the second selects index 1; an empty or unknown `wanted` selects index 3,
// the "none" entry. If a uuid occurs twice, the first match wins.
Choices node_choices(const ItemList& records, const QString& wanted, const QString& none_text) {
    Choices choices;
    choices.selected = -1;
    for (const ItemData* record : records) {
        if (!wanted.isEmpty() && record->uuid == wanted && choices.selected < 0)
            choices.selected = choices.names.size();
        choices.names << record->name;
        choices.uuids << record->uuid;
    }
    choices.names << none_text;
    choices.uuids << QStringLiteral("0");
    if (choices.selected < 0)
        choices.selected = choices.names.size() - 1;
    return choices;
}

Choices category_choices(const TreeData* registry, const QString& wanted, const QString& none_text) {
    return node_choices(registry ? registry->categories() : ItemList(), wanted, none_text);
}

Choices subcategory_choices(const TreeData* registry, const QString& category_uuid, const QString& wanted,
                            const QString& none_text) {
    return node_choices(registry ? registry->child_categories(category_uuid) : ItemList(), wanted, none_text);
}

// Returns either the course's existing picture record, updated in place, or a new heap object that
// is not attached to the course here. The caller has to tell the two apart before attaching or
// deleting the result.
ItemData* make_image_record(ItemData* course, int type, const PictureFile& file, int account_id) {
    if (ItemData* existing = first_image(course, type)) {
        if (existing->src_md5 == file.md5) {
            existing->need_upload = false;
            return existing;
        }
        // A different picture reuses the record: its uuid and parent_uuid stay, while the key,
        // path, digests, sizes and name all change together to describe the new file.
        existing->need_upload = true;
        existing->upload_key = object_key(account_id, file.suffix);
        existing->file_path = file.path;
        existing->src_md5 = file.md5;
        existing->src_size = file.size;
        existing->size = file.size;  // a picture is stored as it is
        existing->md5 = file.md5;
        existing->name = file.name;
        return existing;
    }
    auto* record = new ItemData;
    record->need_upload = true;
    record->parent_uuid = uto::new_uuid_text();
    record->file_path = file.path;
    record->src_md5 = file.md5;
    record->uuid = uto::new_uuid_text();
    record->upload_key = object_key(account_id, file.suffix);
    record->file_type = type;
    record->src_size = file.size;
    record->size = file.size;
    record->md5 = file.md5;
    record->name = file.name;
    record->account_id = account_id;
    return record;
}

}  // namespace tree

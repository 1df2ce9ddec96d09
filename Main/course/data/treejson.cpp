/*
 * Turns parsed JSON replies into newly allocated records. The tree readers walk branches
 * recursively, use the depth as the record's level and append parents before their descendants.
 * Files split in two: cover and advert pictures go to the target course's images, the rest into
 * the output list. Single members pass through small helpers that give a default for what is
 * missing, so the readers need no checks of their own.
 */
#include "course/data/treejson.h"

#include <limits>
#include <QRegularExpression>
#include <QStandardPaths>
#include <json/value.h>
#include "frame/jsonutil.h"

namespace tree {

namespace {

// Only the first levels carry meaning; a reply nested deeper is cut there
// rather than followed frame by frame.
constexpr int kMaxDepth = 64;

// The shared null value lets this return a reference in both cases; a temporary would be gone
// before the caller read it.
const Json::Value& member(const Json::Value& object, const char* name) {
    static const Json::Value null;
    return uto::json_has(object, name) ? object[name] : null;
}

QString text(const Json::Value& object, const char* name) {
    return uto::json_text(member(object, name));
}

// Values outside the int range are clamped, not wrapped: 3000000000 reads as 2147483647. `missing`
// applies only to an absent member.
int number(const Json::Value& object, const char* name, int missing = 0) {
    if (!uto::json_has(object, name))
        return missing;
    const qint64 value = uto::json_int64(object[name]);
    return static_cast<int>(qBound<qint64>(std::numeric_limits<int>::min(), value,
                                           std::numeric_limits<int>::max()));
}

// The server stores 1000 − key; a missing number reads as key 1000.
int order_key(const Json::Value& object) {
    // A sent 997 gives key 3. The bound of one billion either way keeps the difference within int.
    const qint64 sent = uto::json_has(object, "order_num") ? uto::json_int64(object["order_num"]) : 0;
    const qint64 key = kOrderBase - qBound<qint64>(-1000000000, sent, 1000000000);
    return static_cast<int>(key);
}

// Files name their parent in "course_uuid", not "parent_uuid" as nodes do. A missing file type
// becomes -1, so such a file is not taken for a picture and ends up in the list.
ItemData* read_file(const Json::Value& file, int level) {
    auto* record = new ItemData;
    record->id = number(file, "id");
    record->uuid = text(file, "uuid");
    record->preimg_uuid = text(file, "preimg_uuid");
    record->account_id = number(file, "account_id");
    record->name = text(file, "name");
    record->discrible = text(file, "discrible");
    record->parent_uuid = text(file, "course_uuid");
    record->order_num = order_key(file);
    record->file_type = number(file, "file_type", -1);
    record->file_path = text(file, "file_path");
    record->uto_path = text(file, "uto_path");
    record->download_url = text(file, "download_url");
    record->duration = number(file, "duration");
    record->src_md5 = text(file, "src_md5");
    record->md5 = text(file, "md5");
    record->size = uto::json_int64(member(file, "size"));
    record->upload_key = text(file, "upload_key");
    record->upload_finished = uto::json_int64(member(file, "upload_finished")) != 0;
    record->category = kFile;
    record->level = level;
    record->on_server = true;
    record->need_upload = true;
    return record;
}

}  // namespace

// A node without a category gets kKindMissing, which equals no real kind, so the category queries
// pass it over. Callers pass `with_file_path` as false for the catalogue, whose records then keep
// an empty path.
ItemData* read_node(const Json::Value& node, int level, bool with_file_path) {
    auto* record = new ItemData;
    record->account_id = number(node, "account_id");
    record->id = number(node, "id");
    record->uuid = text(node, "uuid");
    record->parent_uuid = text(node, "parent_uuid");
    record->category = number(node, "category", kKindMissing);
    record->name = uto::json_has(node, "name") ? text(node, "name") : QStringLiteral("unknow");
    record->discrible = text(node, "discrible");
    record->remark1 = text(node, "remark1");
    record->remark2 = text(node, "remark2");
    record->preimg_uuid = text(node, "preimg_uuid");
    record->order_num = order_key(node);
    record->file_path = with_file_path ? text(node, "file_path") : QString();
    record->file_type = -1;
    record->level = level;
    record->on_server = true;
    record->need_upload = true;
    return record;
}

// Depth 64 is still read and 65 is dropped with everything below it. A branch without a "myself"
// object adds no record, yet its children are still visited one level deeper.
void parse_catalogue_node(const Json::Value& branch, int depth, ItemList& out) {
    if (depth > kMaxDepth)
        return;
    if (uto::json_has(branch, "myself") && branch["myself"].isObject())
        out.append(read_node(branch["myself"], depth, false));
    const Json::Value& children = member(branch, "children");
    if (children.isArray()) {
        for (const Json::Value& child : children) parse_catalogue_node(child, depth + 1, out);
    }
}

void parse_course_tree_node(const Json::Value& branch, int depth, const QString& root_uuid,
                            ItemData* target, ItemList& out) {
    if (depth > kMaxDepth)
        return;
    if (uto::json_has(branch, "myself") && branch["myself"].isObject()) {
        ItemData* record = read_node(branch["myself"], depth, true);
        // Only the root's own record is dropped; its files and children are still read below, so
        // they appear without their course in the list.
        if (record->uuid == root_uuid)
            delete record;  // the course itself; nothing else points at it yet
        else
            out.append(record);
    }
    // Files come before the child nodes in the output and get the same level as those children,
    // depth + 1.
    parse_file_list(member(branch, "files"), depth, target, out);
    const Json::Value& children = member(branch, "children");
    if (children.isArray()) {
        for (const Json::Value& child : children)
            parse_course_tree_node(child, depth + 1, root_uuid, target, out);
    }
}

void parse_node_list(const Json::Value& courses, ItemList& out) {
    if (!courses.isArray())
        return;
    for (const Json::Value& node : courses) {
        if (node.isObject())
            out.append(read_node(node, 0, true));
    }
}

void parse_file_list(const Json::Value& files, int base_level, ItemData* target, ItemList& out) {
    if (!files.isArray())
        return;
    for (const Json::Value& file : files) {
        if (!file.isObject())
            continue;
        ItemData* record = read_file(file, base_level + 1);
        if (record->file_type == kCoverPicture || record->file_type == kAdvertPicture) {
            // Replaces the path the server sent with the local cache path, which is empty when the
            // digest or suffix is unfit.
            record->file_path = picture_cache_path(record->src_md5, record->upload_key);
            // Without a target nobody would hold the picture, so it is freed here; otherwise the
            // target's list keeps the pointer.
            if (target)
                target->images.append(record);
            else
                delete record;
        } else {
            out.append(record);
        }
    }
}

QString picture_cache_dir() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/pictures";
}

// The digest must be 32 hex digits and the suffix 1 to 16 letters or digits. For the key
// "a/b/photo.png" the ending is ".png" and the tested part "png", so the file is named by the
// digest plus ".png". A key of just "png" passes too, but its name gets no dot.
QString picture_cache_path(const QString& src_md5, const QString& upload_key) {
    static const QRegularExpression digest("^[0-9A-Fa-f]{32}$");
    static const QRegularExpression suffix("^[A-Za-z0-9]{1,16}$");
    const QString key = QString(upload_key).replace('\\', '/');
    const int dot = key.lastIndexOf('.');
    // The suffix keeps its dot; a key without one is taken whole.
    const QString ending = dot < 0 ? key : key.mid(dot);
    const QString bare = dot < 0 ? key : key.mid(dot + 1);
    if (!digest.match(src_md5).hasMatch() || !suffix.match(bare).hasMatch())
        return {};
    return picture_cache_dir() + "/" + src_md5 + ending;
}

}  // namespace tree

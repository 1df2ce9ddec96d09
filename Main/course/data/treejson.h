#pragma once
// Turning the server's catalogue replies into records. Every reader accepts any
// JSON: members of the wrong type read as missing, and nothing in a reply can
// end the program.
#include <QString>
#include "course/data/itemdata.h"

namespace Json {
class Value;
}

namespace tree {

// One node object ("myself" or an element of "courses") as a record at `level`.
ItemData* read_node(const Json::Value& node, int level, bool with_file_path);

// A branch of "course_tree": {"myself": node, "children": [branch…]}.
void parse_catalogue_node(const Json::Value& branch, int depth, ItemList& out);

// A branch of "files_tree": {"myself": node, "files": [file…], "children": [branch…]}.
// The node whose uuid is `root_uuid` is never listed; pictures go to `target`'s images.
void parse_course_tree_node(const Json::Value& branch, int depth, const QString& root_uuid,
                            ItemData* target, ItemList& out);

// The "courses" array of a flat reply: nodes at level 0.
void parse_node_list(const Json::Value& courses, ItemList& out);

// A "files" array: files at `base_level` + 1; pictures (types 3 and 4) are
// attached to `target` instead of being listed, with their local cache path.
void parse_file_list(const Json::Value& files, int base_level, ItemData* target, ItemList& out);

// Where a downloaded picture is kept: the picture cache folder, the digest and the
// object key's suffix. Empty when either is unfit for a file name, so server text
// never chooses a local path.
QString picture_cache_path(const QString& src_md5, const QString& upload_key);
// The folder of the picture cache.
QString picture_cache_dir();

}  // namespace tree

// The program's catalogue replies: "course_tree", "files_tree" and the flat
// "courses" and "files" lists, read into records as the catalogue's calls do.
#include <cstdint>
#include <string>
#include <json/value.h>
#include "course/data/treejson.h"
#include "frame/jsonutil.h"
#include "fuzzcheck.h"

namespace {

void check_and_free(tree::ItemList& list, tree::ItemData& target) {
    for (tree::ItemData* record : list) {
        FUZZ_CHECK(record && record->images.isEmpty());
        delete record;
    }
    list.clear();
    // A picture is kept only under a name the server's text cannot steer.
    for (tree::ItemData* picture : target.images) {
        FUZZ_CHECK(picture->file_path.isEmpty() ||
                   picture->file_path.startsWith(tree::picture_cache_dir() + "/"));
        FUZZ_CHECK(!picture->file_path.contains("/.."));
        delete picture;
    }
    target.images.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Json::Value reply;
    if (!uto::parse_json(std::string(reinterpret_cast<const char*>(bytes), size), reply))
        return 0;
    const Json::Value& none = Json::Value::nullSingleton();
    auto member = [&](const char* name) -> const Json::Value& {
        return uto::json_has(reply, name) ? reply[name] : none;
    };
    tree::ItemList list;
    tree::ItemData target;
    for (const Json::Value& branch : member("course_tree")) tree::parse_catalogue_node(branch, 0, list);
    check_and_free(list, target);
    tree::parse_course_tree_node(member("files_tree"), -1, QString(), &target, list);
    check_and_free(list, target);
    tree::parse_node_list(member("courses"), list);
    tree::parse_file_list(member("files"), 0, &target, list);
    tree::parse_file_list(member("files"), 0, nullptr, list);
    check_and_free(list, target);
    return 0;
}

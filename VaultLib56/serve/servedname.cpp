/*
 * Picks the file name and content type a player is given by matching extensions against a fixed
 * table. The name stored in the metadata is tried first, and the source path only when that gives
 * no known kind. The extension in the result is copied from the table and never from the input, so
 * odd characters in either name do not reach the served address.
 */
#include "servedname.h"

#include <cctype>

#include "vaultjson.h"

namespace uto::serve {

namespace {

struct Kind {
    const char* extension;
    const char* content_type;
};

const Kind kKinds[] = {
    {"mp4", "video/mp4"},        {"m4v", "video/mp4"},      {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"}, {"webm", "video/webm"},    {"avi", "video/x-msvideo"},
    {"flv", "video/x-flv"},      {"ts", "video/mp2t"},      {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},      {"wmv", "video/x-ms-wmv"}, {"3gp", "video/3gpp"},
    {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},
};

// The lower-case extension of the last name in `path`, without its protected suffix.
std::string extension_of(std::string path) {
    // The query goes first because it may hold slashes or dots of its own. "a/Film.MP4.uto6?x=1"
    // becomes "a/Film.MP4.uto6", then "Film.MP4.uto6", then "film.mp4.uto6", then "film.mp4", and
    // yields "mp4".
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    std::string lower;
    for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* suffix : {".uto6", ".uto5"}) {
        const std::string s(suffix);
        if (lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0)
            lower.erase(lower.size() - s.size());
    }
    const auto dot = lower.find_last_of('.');
    return dot == std::string::npos ? std::string() : lower.substr(dot + 1);
}

const Kind* kind_of(const std::string& path) {
    const std::string extension = extension_of(path);
    for (const Kind& kind : kKinds) {
        if (extension == kind.extension)
            return &kind;
    }
    return nullptr;
}

std::string video_name(const std::string& metadata) {
    Json::Value value;
    std::string why;
    // The object test has to come before the lookup, which JsonCpp allows only on objects and
    // null. A missing name reads as null, so it gives an empty string and the source decides.
    if (!uto::vault::parse_json(metadata, value, why) || !value.isObject() ||
        !value["video_name"].isString())
        return {};
    return value["video_name"].asString();
}

}  // namespace

ServedName served_name(const std::string& metadata, const std::string& source) {
    ServedName served;
    const Kind* kind = kind_of(video_name(metadata));
    if (!kind)
        kind = kind_of(source);
    if (kind) {
        served.name += std::string(".") + kind->extension;
        served.content_type = kind->content_type;
    }
    return served;
}

}  // namespace uto::serve

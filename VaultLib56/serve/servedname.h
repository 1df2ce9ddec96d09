#pragma once
// The name at the end of the served address and the content type a player
// is told: taken from the original file's name, known video kinds only.
#include <string>

namespace uto::serve {

struct ServedName {
    std::string name = "video";  // no extension when the kind is not known
    std::string content_type = "application/octet-stream";
};

// `metadata` is the header's JSON text (its "video_name" is looked at first);
// `source` the protected file's path or address, without its protected suffix.
ServedName served_name(const std::string& metadata, const std::string& source);

}  // namespace uto::serve

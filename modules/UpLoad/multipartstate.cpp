#include "multipartstate.h"

#include <sstream>

#include "storagesigner.h"

namespace upload {

namespace {

const char* const kWord = "uto-multipart";
// Stores give ids of a few dozen characters; anything far longer is not one.
constexpr size_t kMaxIdLength = 1024;

// The value of "name=value".
bool field(const std::string& word, const std::string& name, std::string& value) {
    if (word.compare(0, name.size() + 1, name + "=") != 0)
        return false;
    value = word.substr(name.size() + 1);
    return true;
}

}  // namespace

bool plain_upload_id(const std::string& id) {
    return !id.empty() && id.size() <= kMaxIdLength &&
           id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~-") ==
               std::string::npos;
}

std::string MultipartState::text() const {
    return std::string(kWord) + " 1 id=" + upload_id + " part=" + std::to_string(part_size) +
           " started=" + std::to_string(started);
}

bool MultipartState::parse(const std::string& text, MultipartState& out) {
    if (text.size() > kMaxIdLength + 100)
        return false;
    std::istringstream words(text);
    std::string word, version, w1, w2, w3, extra, id, part, started;
    if (!(words >> word >> version >> w1 >> w2 >> w3) || (words >> extra) || word != kWord || version != "1")
        return false;
    MultipartState read;
    long long part_size = 0;
    if (!field(w1, "id", id) || !field(w2, "part", part) || !field(w3, "started", started) ||
        !plain_upload_id(id) || !decimal(part, max_part_size, part_size) || part_size <= 0)
        return false;
    if (started != "-1" && !decimal(started, 1LL << 40, read.started))
        return false;
    read.upload_id = id;
    read.part_size = part_size;
    // Exactly the text that text() writes: no other spacing or leading zeros slip through.
    if (read.text() != text)
        return false;
    out = read;
    return true;
}

}  // namespace upload

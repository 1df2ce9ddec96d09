#include "vaulttemp.h"

#include "vaultdigest.h"

#include <openssl/sha.h>

namespace uto::vault {

namespace {

constexpr char kSuffix[] = ".part";
constexpr size_t kSuffixSize = sizeof kSuffix - 1;
constexpr size_t kKeySize = 8;  // hex digits of the whole output name's digest
// "." head "." key "." random ".part"
constexpr size_t kFixedSize = 1 + 1 + kKeySize + 1 + kTempRandomSize + kSuffixSize;

std::string key_of(const std::string& target) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(target.data()), target.size(), digest);
    return hex_of(digest, kKeySize / 2);
}

// As much of the name as leaves room for the rest, never cutting a UTF-8 character
// (some file systems refuse names that are not valid UTF-8).
std::string head_of(const std::string& target, size_t name_max) {
    const size_t room = name_max > kFixedSize ? name_max - kFixedSize : 0;
    if (target.size() <= room)
        return target;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80) --cut;
    return target.substr(0, cut);
}

}  // namespace

std::string temp_prefix(const std::string& target, size_t name_max) {
    return "." + head_of(target, name_max) + "." + key_of(target) + ".";
}

std::string temp_name(const std::string& target, const std::string& random, size_t name_max) {
    return temp_prefix(target, name_max) + random + kSuffix;
}

bool is_temp_name(const std::string& name, const std::string& target, size_t name_max) {
    const std::string prefix = temp_prefix(target, name_max);
    if (name.size() != prefix.size() + kTempRandomSize + kSuffixSize ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - kSuffixSize, kSuffixSize, kSuffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + kTempRandomSize; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace uto::vault

#pragma once
// Names of the temporary files that become an output once complete. A name
// fits wherever the output's own name fits, and tells which output it belongs
// to, so that what a killed run left behind is found and removed the next time
// that output is written.
#include <cstddef>
#include <string>

namespace uto::vault {

constexpr size_t kNameMax = 255;  // bytes in one name, on the common file systems

// The start every temporary name of `target` (a file name, no folder) shares,
// for names of at most `name_max` bytes.
std::string temp_prefix(const std::string& target, size_t name_max = kNameMax);
// A temporary name for `target` with the given random text (`kTempRandomSize` hex digits).
std::string temp_name(const std::string& target, const std::string& random, size_t name_max = kNameMax);
// True when `name` was made by `temp_name` for `target`.
bool is_temp_name(const std::string& name, const std::string& target, size_t name_max = kNameMax);

constexpr size_t kTempRandomSize = 12;

}  // namespace uto::vault

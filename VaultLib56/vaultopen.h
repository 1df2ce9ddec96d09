#pragma once
// Opening a protected file: header, key and length checks shared by the
// reader and the whole-file decryption.
#include "vaultformat.h"
#include "vaultsource.h"
#include "vaultreader.h"

#include <string>

namespace uto::vault {

bool load_header(ByteSource& source, Header& header, std::string& error);
// Length and key checks after `load_header`; fills `keys`.
bool check_file(ByteSource& source, const Header& header, const std::string& key, Keys& keys,
                std::string& error);
VaultHeader describe(const Header& header);
std::string segment_error(uint64_t index, uint64_t count);

}  // namespace uto::vault

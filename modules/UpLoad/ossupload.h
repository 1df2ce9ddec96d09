#pragma once
// Upload of one file to object storage: a single PUT when it fits in one part,
// otherwise a multipart upload with several parts in flight. Every body goes
// with its Content-MD5; transient failures are retried with back-off; a
// cancelled or failed multipart upload is aborted so no parts are left behind.
#include <cstdint>
#include <functional>
#include <string>

#include "outcome.h"

namespace upload {

class Progress;
class StorageSigner;

// Parts are never smaller than this, whatever the setting says.
constexpr int64_t min_part_size = 100 * 1024;
constexpr int max_parts = 10000;
constexpr int parts_in_flight = 4;

struct OssJob {
    std::string path;
    std::string key;
    const StorageSigner* signer = nullptr;
    int64_t part_size = 0;
    bool single_only = false;  // one PUT whatever the size
    std::function<bool()> cancelled;
    Progress* progress = nullptr;  // may be null
};

Outcome oss_send(const OssJob& job);

// The part size used for a file: at least the minimum, and large enough that
// the part count stays within the storage's limit.
int64_t effective_part_size(int64_t requested, int64_t file_size);

// The readable text for a storage error reply (its XML Code, else the status).
std::string storage_error_text(long status, const std::string& body);

}  // namespace upload

#pragma once
// Upload of one file to object storage: a single PUT when it fits in one part,
// otherwise a multipart upload with several parts in flight. Every body goes
// with its Content-MD5; transient failures are retried with back-off; a
// cancelled or failed multipart upload is aborted so no parts are left behind.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outcome.h"
#include "storagesigner.h"

namespace upload {

class Progress;

constexpr int parts_in_flight = 4;
// An abort that the store does not answer does not hold the upload's thread.
constexpr long abort_timeout_seconds = 10;

struct OssJob {
    std::string path;
    std::string key;
    const StorageSigner* signer = nullptr;
    int64_t part_size = 0;
    bool single_only = false;  // one PUT whatever the size
    std::function<bool()> cancelled;
    // True once the module is going away for good: even the abort of a
    // multipart upload stops then. May be empty.
    std::function<bool()> abandoned;
    Progress* progress = nullptr;  // may be null
};

Outcome oss_send(const OssJob& job);

// The readable text for a storage error reply (its XML Code, else the status).
std::string storage_error_text(long status, const std::string& body);

}  // namespace upload

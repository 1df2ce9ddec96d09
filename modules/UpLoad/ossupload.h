#pragma once
// Upload of one file to object storage: a single PUT when it fits in one part,
// otherwise a multipart upload with several parts in flight. Every body goes
// with its Content-MD5; transient failures are retried with back-off. A
// multipart upload that the program keeps (its MultipartState) goes on in a
// later run with the parts the store holds of this file; one that nobody
// keeps, or that the store refused, is aborted so no parts are left behind.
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
// A page of a parts listing longer than this is not read (a thousand parts
// take about 300 KiB).
constexpr size_t max_listing_bytes = 1 << 20;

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
    // The multipart upload an earlier run began for this file (the text of a
    // MultipartState), to go on with; empty when there is none.
    std::string resume_state;
    // Told the state of the multipart upload once it is under way, and ""
    // once it has ended; true when the program keeps the text for a later run,
    // which lets the upload stay open when it is stopped. May be empty.
    std::function<bool(const std::string&)> keep_state;
    // Parts asked for in one page of a listing (ListParts' max-parts).
    int parts_per_listing = 1000;
};

Outcome oss_send(const OssJob& job);

// Aborts the multipart upload of `key` that `state` (a MultipartState's text)
// describes. Success when the store keeps nothing of it: also when it no
// longer knows it, or the text names none.
Outcome oss_discard(const StorageSigner& signer, const std::string& key, const std::string& state,
                    const std::function<bool()>& cancelled);

// The readable text for a storage error reply (its XML Code, else the status).
std::string storage_error_text(long status, const std::string& body);

}  // namespace upload

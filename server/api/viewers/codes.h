#pragma once
// Access codes (授权码): made in batches for a course or a category, each
// random (99 bits in 20 letters and digits without look-alikes, typed in four
// groups of five), kept only as a digest, redeemed once for a grant of the
// batch's days counted from the redemption.
#include <json/json.h>
#include <cstdint>
#include <string>
#include <vector>
#include "database.h"
#include "status.h"

namespace utoserver::viewers {

struct Batch {
    std::string node;
    int64_t count = 0;
    int64_t days = 0;
    int64_t device_limit = 0;
    std::string note;
};

// The batch's form: 1 to 1000 codes of 1 to 3650 days and 1 to 20 devices.
Status check_batch(const Batch& batch);
// Makes the batch; `codes` get the codes in clear, the only time they exist so.
Status make(Connection& db, int64_t account, const Batch& batch, int64_t& id,
            std::vector<std::string>& codes);
// The code as typed (any case, blanks and dashes anywhere), or empty when it
// cannot be one.
std::string normal_form(const std::string& typed);
std::string digest(const std::string& normal);

struct Redeemable {
    int64_t id = 0;
    int64_t account = 0;
    std::string node;
    int64_t days = 0;
    int64_t device_limit = 0;
};
// The unused code of that digest; 404 for a code that does not exist or was
// revoked, 409 for one already used.
Status find(Connection& db, const std::string& code_digest, Redeemable& code);
// Marks the code used by the viewer; 409 when someone else used it first.
Status take(Connection& db, const Redeemable& code, int64_t viewer);

// The account's batches, newest first, with how many of their codes are used and revoked.
Json::Value batches(Connection& db, int64_t account);
// The codes of one batch by number, each with its state and who used it.
Status codes_of(Connection& db, int64_t account, int64_t batch, Json::Value& out);
// Revokes the unused codes of a batch, or one code; how many went.
Status revoke(Connection& db, int64_t account, int64_t batch, int64_t code, int64_t& revoked);

}  // namespace utoserver::viewers

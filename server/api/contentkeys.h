#pragma once
// Content keys: made at random for a video on its first request, the same
// afterwards, kept sealed under the server's key (keyseal.h).
#include <json/json.h>
#include <cstdint>
#include <optional>
#include <string>
#include "database.h"
#include "keyseal.h"
#include "status.h"

namespace utoserver::contentkeys {

// The video's content key into `reply` ("crypt_key", "video_version").
// Runs outside a transaction: each of its statements stands alone.
Status content_key(Connection& db, const KeySeal& seal, int64_t account, const Json::Value& request,
                   Json::Value& reply);
// The video's content key as stored, opened; nothing when it has none (none
// is made here) or it opens under no key given. The one way other parts read a key.
std::optional<std::string> stored_key(Connection& db, const KeySeal& seal, int64_t account,
                                      const std::string& video);
// Seals every stored key not sealed under the current key (kept in clear by
// an earlier version, or under an old key); how many, or -1 with `error` when
// a key opens under no key given.
int seal_stored(Database& db, const KeySeal& seal, std::string& error);

}  // namespace utoserver::contentkeys

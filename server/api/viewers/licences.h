#pragma once
// Licences: the key of a video reaches a viewer only inside one, asked with the
// video, the viewer's session and the device's public key, and wrapped for that
// key. A licence is given while the viewer is active, a live grant covers the
// video, the device is one of the viewer's (a new one is added up to the
// limit) and the viewer's streams at once stay within theirs (the newest
// licence ends the oldest). It lasts a short time and is renewed while the
// video plays; every renewal checks every rule again, in the database, so
// that whatever instance answers, a revocation holds at the next renewal.
// Every licence given or refused is a row of `licences`: the watch records.
#include <json/json.h>
#include <cstdint>
#include <string>
#include "database.h"
#include "keyseal.h"
#include "route.h"
#include "status.h"

namespace utoserver::viewers {

struct LicenceRequest {
    std::string video;
    std::string device_key;  // the device's public key: an uncompressed P-256 point
    std::string device_label;
    int64_t licence = 0;  // the licence to renew or end; 0 for a new one
    int64_t seconds = 0;  // seconds watched since the licence was given or last renewed
};

// The request's members, checked for form.
Status read_request(const Json::Value& body, bool renewing, LicenceRequest& request);
// A new licence with the wrapped key; `licence_seconds` is the server's default length.
Status give(Database& db, const KeySeal& seal, const Caller& caller, const LicenceRequest& request,
            int64_t licence_seconds, Json::Value& reply);
// The licence made longer, without the key (the player has it).
Status renew(Database& db, const Caller& caller, const LicenceRequest& request, int64_t licence_seconds,
             Json::Value& reply);
// The player closed: the licence ends and no longer counts as a stream.
Status end(Database& db, const Caller& caller, const LicenceRequest& request);
// The publisher removes a viewer's device: its licences are refused at their
// next renewal, and its key is never taken again; a slot is free for another.
Status remove_device(Connection& db, int64_t account, int64_t device);

}  // namespace utoserver::viewers

#pragma once
// Each account's rules for its viewers: devices per viewer, streams at once,
// how long a licence lasts, and the watermark over the picture.
#include <json/json.h>
#include <cstdint>
#include <string>
#include "database.h"
#include "status.h"

namespace utoserver::viewers {

struct Settings {
    int64_t device_limit = 2;
    int64_t streams = 1;
    int64_t licence_seconds = 0;    // 0: the server's (serve --licence-seconds)
    std::string watermark_text;     // empty: the viewer's display name, a masked account and the time
    int64_t watermark_opacity = 0;  // percent; 0: the pages' default
};

// The account's settings, the defaults where it set none.
Settings settings_of(Connection& db, int64_t account);
// Overlays the request's members on the stored settings, checks and keeps them.
Status set_settings(Connection& db, int64_t account, const Json::Value& request, Settings& stored);
Json::Value to_json(const Settings& settings);

}  // namespace utoserver::viewers

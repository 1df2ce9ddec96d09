/*
 * Reads, changes and shows an account's viewer settings, one row per account. set_settings starts
 * from what settings_of returns, lays the request's members over it and writes the whole row back,
 * so it should run inside the caller's write transaction, or a change made in between would be
 * overwritten.
 */
#include "viewersettings.h"
#include "jsonutil.h"
#include "log.h"

namespace utoserver::viewers {

Settings settings_of(Connection& db, int64_t account) {
    Settings settings;
    Stmt row(db,
             "SELECT device_limit, streams, licence_seconds, watermark_text, watermark_opacity FROM "
             "viewer_settings "
             "WHERE account_id = ?1");
    // Without a row the defaults of Settings stand. The columns must be selected in the order of
    // the struct's members, as the braces assign by position.
    if (row.bind(1, account).step())
        settings = {row.int64(0), row.int64(1), row.int64(2), row.text(3), row.int64(4)};
    return settings;
}

Status set_settings(Connection& db, int64_t account, const Json::Value& request, Settings& stored) {
    Settings s = settings_of(db, account);
    // An absent or null member keeps its present value; anything else must be a whole number
    // within the bounds, both included.
    const auto number = [&](const char* key, int64_t low, int64_t high, int64_t& into) -> Status {
        if (!request.isMember(key) || request[key].isNull())
            return {};
        const auto value = json::integer(request, key);
        if (!value || *value < low || *value > high)
            return fail(400, std::string("字段 ") + key + " 应为 " + std::to_string(low) + " 到 " +
                                 std::to_string(high));
        into = *value;
        return {};
    };
    // All four run before the loop looks at the first result, and the earliest failure is
    // reported. Only the local copy has changed by then.
    for (Status status : {number("device_limit", 1, 20, s.device_limit), number("streams", 1, 20, s.streams),
                          number("licence_seconds", 0, 86400, s.licence_seconds),
                          number("watermark_opacity", 0, 100, s.watermark_opacity)})
        if (!status.ok())
            return status;
    // The range above lets 1 to 9 through, so that gap is closed here: 0 and 10 pass, 9 doesn't.
    if (s.licence_seconds != 0 && s.licence_seconds < 10)
        return fail(400, "字段 licence_seconds 应为 0（服务器的默认值）或 10 到 86400");
    if (request.isMember("watermark_text") && !request["watermark_text"].isNull()) {
        const auto text = json::text(request, "watermark_text");
        // The length 4 is given because the set contains a zero byte, at which a plain C string
        // would end. The limit counts bytes, so 200 allows about 66 Chinese characters in UTF-8.
        if (!text || text->size() > 200 ||
            text->find_first_of(std::string("\r\n\t\0", 4)) != std::string::npos)
            return fail(400, "水印文字最多200个字节，不能换行");
        s.watermark_text = *text;
    }
    Stmt upsert(
        db,
        "INSERT INTO viewer_settings(account_id, device_limit, streams, licence_seconds, watermark_text, "
        "watermark_opacity) VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id) DO UPDATE SET "
        "device_limit = ?2, streams = ?3, licence_seconds = ?4, watermark_text = ?5, watermark_opacity = ?6");
    upsert.bind(1, account).bind(2, s.device_limit).bind(3, s.streams).bind(4, s.licence_seconds);
    upsert.bind(5, s.watermark_text).bind(6, s.watermark_opacity);
    if (!upsert.run())
        return internal_error("saving viewer settings: " + db.error_text());
    // Set only after the row is saved, so the caller never gets settings that were refused.
    stored = s;
    return {};
}

Json::Value to_json(const Settings& settings) {
    Json::Value out;
    out["device_limit"] = Json::Int64(settings.device_limit);
    out["streams"] = Json::Int64(settings.streams);
    out["licence_seconds"] = Json::Int64(settings.licence_seconds);
    out["watermark_text"] = settings.watermark_text;
    out["watermark_opacity"] = Json::Int64(settings.watermark_opacity);
    return out;
}

}  // namespace utoserver::viewers

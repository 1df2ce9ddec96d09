#pragma once
// The operations of viewers (/api/watch/…, with a viewer's session) and of
// their publisher (/api/viewers/…, with the publisher's), for Api's table.
#include <cstdint>
#include <string>
#include <vector>
#include <functional>
#include "database.h"
#include "keyseal.h"
#include "route.h"
#include "signinguard.h"
#include "students.h"

namespace utoserver {

class ViewerApi {
public:
    ViewerApi(Database& db, SignInGuard& guard, const KeySeal& seal) : m_db(db), m_guard(guard), m_seal(seal) {}
    // How long a licence lasts where the account set nothing (serve --licence-seconds).
    void set_licence_seconds(int64_t seconds) { m_licence_seconds = seconds; }
    void set_session_hours(int64_t hours) { m_session_hours = hours; }
    viewers::Session session_of(const std::string& token);
    std::vector<Route> routes();

private:
    // The viewer's side.
    Status sign_in(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status redeem(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status licence(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status renew(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status end_licence(const Caller& caller, const Json::Value& body, Json::Value& data);
    // The publisher's side.
    Status add_viewer(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status update_viewer(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status reset_password(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status add_grant(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status make_codes(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status list_codes(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status export_codes(const Caller& caller, const Json::Value& body, Json::Value& data);

    // A publisher's write: one transaction that excludes the account's other writers.
    Status writing(int64_t account, const std::function<Status(Connection&)>& work);
    Status reading(const std::function<Status(Connection&)>& work);

    Database& m_db;
    SignInGuard& m_guard;
    const KeySeal& m_seal;
    int64_t m_licence_seconds = 300;
    int64_t m_session_hours = 24 * 7;
};

}  // namespace utoserver

#pragma once
// Accounts, sessions and the published configuration entries.
#include <json/json.h>
#include <cstdint>
#include <map>
#include <string>
#include "database.h"
#include "status.h"

namespace utoserver {

struct AccountOptions {
    std::string name;
    std::string password_digest;  // lower-case hex MD5 of the password, as the client sends it
    int64_t quota = int64_t(10) << 30;
    int upload_type = 5;
    // Members of the upload configuration that differ from the defaults.
    Json::Value upload_cfg = Json::Value(Json::objectValue);
    std::map<int64_t, int64_t> products;  // product type -> total count
    std::string ad_open = "1";
    std::string consume_type = "1";
};

class Accounts {
public:
    explicit Accounts(Database& db) : m_db(db) {}

    Status create(const AccountOptions& options, int64_t& id);
    Status set_password(const std::string& name, const std::string& digest);
    // Checks the credentials and opens a session; the token is handed out once.
    Status sign_in(const std::string& name, const std::string& digest, std::string& token,
                   int64_t& account_id);
    // Ends the session of the token; nothing happens for an unknown token.
    void sign_out(const std::string& token);
    // The account of a live session token, 0 when none.
    int64_t account_of(const std::string& token);
    // Everything the sign-in reply says about the account, apart from the token.
    Status describe(int64_t account_id, const Json::Value& request, const std::string& own_address,
                    Json::Value& result);
    Status set_config(const std::string& key, const Json::Value& values);
    Json::Value configs(const Json::Value& keys);
    void set_session_hours(int hours) { m_session_hours = hours; }
    void remove_expired_sessions();

private:
    Database& m_db;
    int m_session_hours = 24 * 7;
};

}  // namespace utoserver

#pragma once
// The JSON operations: one POST per operation, a bearer token after sign-in,
// and the reply envelope {"code", "msg", "data"}.
#include <httplib.h>
#include <json/json.h>
#include <functional>
#include <string>
#include "accounts.h"
#include "database.h"
#include "status.h"

namespace utoserver {

// The token of "Authorization: Bearer <token>", empty when absent.
std::string bearer_token(const httplib::Request& request);

class Api {
public:
    Api(Database& db, Accounts& accounts, std::string own_address)
        : m_db(db), m_accounts(accounts), m_own_address(std::move(own_address)) {}
    void install(httplib::Server& server);

private:
    using Handler = std::function<Status(int64_t account, const Json::Value& body, Json::Value& data)>;
    void route(httplib::Server& server, const char* path, bool needs_token, Handler handler);
    // Runs a handler under the database lock inside one transaction.
    Status locked(const std::function<Status()>& work);

    Status login(const Json::Value& body, Json::Value& data);
    Status course_ex(int64_t account, const Json::Value& body, bool adding, Json::Value& data);
    Status remove(int64_t account, const Json::Value& body, Json::Value& data);
    Status each(const Json::Value& list, const std::function<Status(const Json::Value&)>& work);

    Database& m_db;
    Accounts& m_accounts;
    std::string m_own_address;
};

}  // namespace utoserver

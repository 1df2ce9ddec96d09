#pragma once
// The JSON operations: one POST per operation, a bearer token after sign-in,
// and the reply envelope {"code", "msg", "data"}.
#include <json/json.h>
#include <functional>
#include <string>
#include <vector>
#include "accounts.h"
#include "bounds.h"
#include "database.h"
#include "httpserver.h"
#include "keyseal.h"
#include "route.h"
#include "signinguard.h"
#include "signup.h"
#include "status.h"
#include "viewers/viewerapi.h"
#include "writequeue.h"

namespace utoserver {

// The token of "Authorization: Bearer <token>" (the scheme in any case), empty when absent.
std::string bearer_token(const Request& request);
// Sets the reply envelope for a status (and, on success, its data).
void reply(Reply& res, const Status& status, const Json::Value& data);

class Api {
public:
    // Removes stored uploads of an account that no file record names any more.
    using Discard = std::function<void(int64_t account, const std::vector<std::string>& keys)>;

    Api(Database& db, Accounts& accounts, SignInGuard& guard, const KeySeal& seal, std::string own_address,
        Discard discard)
        : m_db(db),
          m_accounts(accounts),
          m_guard(guard),
          m_seal(seal),
          m_own_address(std::move(own_address)),
          m_discard(std::move(discard)),
          m_viewers(db, guard, seal),
          m_sign_up(accounts, guard) {}
    void install(HttpServer& server);
    // The operations of viewers and of their publishers.
    ViewerApi& viewers() { return m_viewers; }
    // Accounts that visitors open themselves, where the operator allows it.
    SignUp& sign_up() { return m_sign_up; }

private:
    // Registers an operation. Its body is read only once the token (when it
    // needs one) is valid, and only up to `limit` bytes of `values` JSON values.
    void route(HttpServer& server, const char* path, Access access, Handler handler,
               size_t limit = kMaxJsonBody, size_t values = kMaxJsonValues);
    // For operations that carry many records at once.
    void bulk_route(HttpServer& server, const char* path, Handler handler) {
        route(server, path, Access::Publisher, std::move(handler), kMaxBulkJsonBody, kMaxBulkJsonValues);
    }
    // Fills in the caller of a token for `access`; the refusal when it is not one.
    Status identify(Access access, Caller& caller);
    // Runs a handler inside one transaction that excludes the other writers of
    // `scope` (an account); the handler may run twice (see WriteQueue::run).
    Status locked(int64_t scope, const std::function<Status(Connection&)>& work);
    // Runs a handler that only reads inside one transaction that sees one state.
    Status reading(const std::function<Status(Connection&)>& work);

    Status login(const Caller& caller, const Json::Value& body, Json::Value& data);
    Status course_ex(int64_t account, const Json::Value& body, bool adding, Json::Value& data);
    Status remove(int64_t account, const Json::Value& body, Json::Value& data);
    Status each(const Json::Value& list, const std::function<Status(const Json::Value&)>& work);
    // A route that runs `work` on every element of the body's array `member` in
    // one transaction; with `report_space` the reply also carries the account's
    // used space.
    // The used space is read after the writers' turn ends: it is a report, and
    // summing every file of the account is the longest step a write would take.
    // With `at_once`, the engine that sends a transaction's last statements
    // with its commit (PostgreSQL) tries that first (see `undecided`): one
    // trip to the database, beside the account's other such writes.
    using RecordWork = std::function<Status(Connection& db, int64_t account, const Json::Value& record)>;
    Handler for_each_record(const char* member, RecordWork work, bool report_space = false,
                            RecordWork at_once = nullptr);
    void report_used_space(int64_t account, Json::Value& data);

    Database& m_db;
    Accounts& m_accounts;
    SignInGuard& m_guard;
    const KeySeal& m_seal;
    std::string m_own_address;
    Discard m_discard;
    WriteQueue m_writers{m_db};
    ViewerApi m_viewers;
    SignUp m_sign_up;
};

}  // namespace utoserver

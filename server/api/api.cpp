#include "api.h"
#include <strings.h>
#include <optional>
#include "bounds.h"
#include "catalogue.h"
#include "contentkeys.h"
#include "filerecords.h"
#include "jsonutil.h"
#include "log.h"
#include "records.h"

namespace utoserver {

namespace {

const char* const kBadRequest = "请求格式错误";
// The status of a wrong name or password (Accounts::sign_in).
constexpr int kWrongPassword = 403;

Status parse_body(const std::string& text, size_t values, Json::Value& body) {
    body = Json::Value(Json::objectValue);
    if (text.empty())
        return {};
    // Checked on the text: a tree is built only for a body that fits.
    const json::Measure measured = json::measure(text);
    if (measured.depth > kMaxJsonDepth)
        return fail(400, kBadRequest);
    if (measured.values > values)
        return fail(413, "请求内容过大");
    if (!json::valid_utf8(text))
        return fail(400, "请求中的文字不是有效的 UTF-8 编码");
    Json::Value parsed;
    if (!json::parse(text, parsed) || !(parsed.isObject() || parsed.isNull()))
        return fail(400, kBadRequest);
    if (parsed.isObject())
        body = std::move(parsed);
    return {};
}

// Product types are 64-bit integers; anything else in the list is malformed.
bool valid_products(const Json::Value& body) {
    if (!body.isMember("product_type"))
        return true;
    if (!body["product_type"].isArray())
        return false;
    for (const auto& type : body["product_type"])
        if (!json::integer(type))
            return false;
    return true;
}

}  // namespace

void reply(Reply& res, const Status& status, const Json::Value& data) {
    Json::Value envelope(Json::objectValue);
    envelope["code"] = status.ok() ? 0 : status.http;
    envelope["msg"] = status.ok() ? "ok" : status.message;
    if (status.ok())
        envelope["data"] = data;
    res.status = status.http;
    res.set("Cache-Control", "no-store");
    res.content(json::write(envelope), "application/json; charset=utf-8");
}

std::string bearer_token(const Request& request) {
    const std::string header = request.header("Authorization");
    // The scheme is a token matched in any case (RFC 9110, 11.1).
    const size_t space = header.find(' ');
    if (space != 6 || ::strncasecmp(header.c_str(), "Bearer", 6) != 0)
        return {};
    const size_t token = header.find_first_not_of(' ', space);
    return token == std::string::npos ? std::string() : header.substr(token);
}

Status Api::identify(Access access, Caller& caller) {
    switch (access) {
        case Access::Open:
            return {};
        case Access::Publisher:
            if ((caller.account = m_accounts.account_of(caller.token)) != 0)
                return {};
            // A live session of the other kind is a caller without the right, not a stranger.
            if (m_viewers.session_of(caller.token).viewer != 0)
                return fail(403, "学员帐号不能使用这个操作");
            break;
        case Access::ViewerOrNone:
            if (caller.token.empty())
                return {};
            [[fallthrough]];
        case Access::Viewer: {
            const viewers::Session session = m_viewers.session_of(caller.token);
            if (session.viewer != 0) {
                caller.viewer = session.viewer;
                caller.account = session.account;
                caller.disabled = session.disabled;
                return {};
            }
            if (m_accounts.account_of(caller.token) != 0)
                return fail(403, "请使用学员帐号登录");
            break;
        }
    }
    return fail(401, "登录已失效，请重新登录");
}

void Api::route(HttpServer& server, const char* path, Access access, Handler handler, size_t limit,
                size_t values) {
    HttpServer::Route route;
    route.method = "POST";
    route.path = path;
    route.use = HttpServer::BodyUse::Collect;
    route.limit = limit;
    // The token is checked before the body is read: a stranger's body is never read whole.
    route.admit = [this, access](Request& req, Reply& res) {
        Caller caller;
        caller.address = req.client;
        caller.token = bearer_token(req);
        if (Status refused = identify(access, caller); !refused.ok()) {
            reply(res, refused, Json::Value(Json::objectValue));
            return false;
        }
        req.context = std::move(caller);
        return true;
    };
    route.handler = [handler = std::move(handler), values](const Request& req, Body& body, Reply& res) {
        Json::Value data(Json::objectValue);
        Json::Value parsed;
        const Caller& caller = std::any_cast<const Caller&>(req.context);
        Status status = parse_body(body.text(), values, parsed);
        reply(res, status.ok() ? handler(caller, parsed, data) : status, data);
    };
    server.add(std::move(route));
}

Status Api::locked(int64_t scope, const std::function<Status(Connection&)>& work) {
    return m_writers.run(scope, work);
}

Status Api::reading(const std::function<Status(Connection&)>& work) {
    return in_reading(m_db, work);
}

Status Api::each(const Json::Value& list, const std::function<Status(const Json::Value&)>& work) {
    for (const auto& item : list) {
        if (!item.isObject())
            return fail(400, kBadRequest);
        if (Status s = work(item); !s.ok())
            return s;
    }
    return {};
}

Status Api::login(const Caller& caller, const Json::Value& body, Json::Value& data) {
    const std::string name = json::text(body, "account").value_or("");
    const std::string digest = json::text(body, "password").value_or("");
    if (name.empty() || digest.empty())
        return fail(400, "请输入用户名和密码");
    if (!valid_products(body))
        return fail(400, kBadRequest);
    int64_t wait = 0;
    // Only a wrong name or password counts; an attempt the server failed does not.
    GuardedAttempt attempt(m_guard);
    if (!attempt.admit(name, caller.address, wait))
        return fail(429, "登录失败次数过多，请" + std::to_string((wait + 59) / 60) + "分钟后再试。");
    std::string token;
    int64_t account = 0;
    const Status signed_in = m_accounts.sign_in(name, digest, token, account);
    if (signed_in.http == kWrongPassword)
        attempt.failed();
    else if (signed_in.ok())
        attempt.succeeded();
    if (!signed_in.ok())
        return signed_in;
    Json::Value& result = data["result"];
    if (Status s = m_accounts.describe(account, body, m_own_address, result); !s.ok())
        return s;
    result["token"] = token;
    return {};
}

Status Api::course_ex(int64_t account, const Json::Value& body, bool adding, Json::Value& data) {
    const Status status = locked(account, [&](Connection& db) -> Status {
        const bool has_course = body.isMember("course") && body["course"].isObject();
        std::string course_uuid;
        if (has_course) {
            const Json::Value& course = body["course"];
            course_uuid = json::text(course, "uuid").value_or("");
            Status s = adding ? catalogue::add(db, account, course) : catalogue::update(db, account, course);
            if (!s.ok())
                return s;
        }
        if (body.isMember("image") && body["image"].isObject()) {
            Json::Value image = body["image"];
            // A new picture may name a holder that exists nowhere; it belongs to
            // the course it is sent with, or it would never be listed.
            if (has_course && !catalogue::exists(db, account, json::text(image, "course_uuid").value_or("")))
                image["course_uuid"] = course_uuid;
            if (Status s = filerecords::put(db, account, image, false); !s.ok())
                return s;
        }
        return {};
    });
    if (status.ok())
        report_used_space(account, data);
    return status;
}

Status Api::remove(int64_t account, const Json::Value& body, Json::Value& data) {
    std::vector<std::string> keys;
    Status status = locked(account, [&](Connection& db) -> Status {
        Status s;
        if (auto uuid = json::text(body, "uuid")) {
            keys = filerecords::upload_keys(db, account, *uuid);
            s = filerecords::remove(db, account, *uuid);
        } else if (auto node = json::text(body, "course_uuid")) {
            s = catalogue::remove(db, account, *node, keys);
        } else {
            s = fail(400, "缺少要删除的记录");
        }
        return s;
    });
    if (!status.ok())
        return status;
    // The stored bytes of deleted files go too, or the space would never come back.
    if (!keys.empty() && m_discard)
        m_discard(account, keys);
    report_used_space(account, data);
    return status;
}

Handler Api::for_each_record(const char* member, RecordWork work, bool report_space, RecordWork at_once) {
    return [this, member, work = std::move(work), report_space, at_once = std::move(at_once)](
               const Caller& caller, const Json::Value& body, Json::Value& data) {
        const auto every_record = [&](const RecordWork& one) {
            return [&](Connection& db) -> Status {
                return each(json::array(body, member),
                            [&](const Json::Value& record) { return one(db, caller.account, record); });
            };
        };
        // New records that carry their own checks conflict with no other such
        // write: they hold the account beside each other, and only apart from
        // the writers that change or delete, which hold it alone. They need
        // no place in this process's queue of the account's writers either:
        // they wait for nobody long while holding a connection.
        Status status = undecided();
        if (at_once && m_db.shared())
            status = in_shared_transaction(m_db, caller.account, every_record(at_once));
        if (is_undecided(status))
            status = locked(caller.account, every_record(work));
        if (status.ok() && report_space)
            report_used_space(caller.account, data);
        return status;
    };
}

void Api::report_used_space(int64_t account, Json::Value& data) {
    const Lease db = m_db.connection();
    data["used_space"] = Json::Int64(filerecords::used_space(*db, account));
}

void Api::install(HttpServer& server) {
    route(server, "/api/login", Access::Open,
          [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
              return login(caller, body, data);
          });
    route(server, "/api/logout", Access::Publisher,
          [this](const Caller& caller, const Json::Value&, Json::Value&) {
              m_accounts.sign_out(caller.token);
              return Status{};
          });
    route(server, "/api/account/check", Access::Publisher,
          [](const Caller& caller, const Json::Value&, Json::Value& data) {
              data["account_id"] = Json::Int64(caller.account);
              return Status{};
          });
    // Published entries (the version entry among them) are read before sign-in.
    route(server, "/api/configs", Access::Open,
          [this](const Caller&, const Json::Value& body, Json::Value& data) {
              data["configs"] = m_accounts.configs(json::array(body, "keys"));
              return Status{};
          });
    route(server, "/api/course/tree", Access::Publisher,
          [this](const Caller& caller, const Json::Value&, Json::Value& data) {
              return reading([&](Connection& db) {
                  data["course_tree"] = catalogue::tree(db, caller.account);
                  return Status{};
              });
          });
    route(server, "/api/course/list", Access::Publisher,
          [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
              const std::string uuid = json::text(body, "course_uuid").value_or("");
              if (!records::valid_uuid(uuid))
                  return fail(400, "缺少节点标识");
              return reading([&](Connection& db) {
                  return catalogue::list(db, caller.account, uuid, json::flag(body, "no_tree"), data);
              });
          });
    bulk_route(server, "/api/course/add",
               for_each_record(
                   "courses",
                   [](Connection& db, int64_t account, const Json::Value& node) {
                       return catalogue::add(db, account, node);
                   },
                   false, catalogue::add_at_once));
    bulk_route(server, "/api/course/update",
               for_each_record("courses", [](Connection& db, int64_t account, const Json::Value& node) {
                   // A synchronised tree may carry its file rows along; files are not nodes.
                   if (json::integer(node, "category").value_or(0) == 11)
                       return Status{};
                   return catalogue::update(db, account, node);
               }));
    route(server, "/api/course/add_ex", Access::Publisher,
          [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
              return course_ex(caller.account, body, true, data);
          });
    route(server, "/api/course/update_ex", Access::Publisher,
          [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
              return course_ex(caller.account, body, false, data);
          });
    route(server, "/api/course/delete_ex", Access::Publisher,
          [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
              return remove(caller.account, body, data);
          });
    bulk_route(server, "/api/files/add",
               for_each_record(
                   "files",
                   [](Connection& db, int64_t account, const Json::Value& file) {
                       return filerecords::put(db, account, file, false);
                   },
                   true, filerecords::add_at_once));
    bulk_route(server, "/api/files/update",
               for_each_record(
                   "files",
                   [](Connection& db, int64_t account, const Json::Value& file) {
                       return filerecords::put(db, account, file, true);
                   },
                   true));
    bulk_route(server, "/api/files/order",
               for_each_record("files", [](Connection& db, int64_t account, const Json::Value& file) {
                   return filerecords::set_order(db, account, file);
               }));
    bulk_route(server, "/api/files/rename",
               for_each_record("files", [](Connection& db, int64_t account, const Json::Value& file) {
                   return filerecords::rename(db, account, file);
               }));
    route(server, "/api/crypt_key", Access::Publisher,
          [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
              // The first key made for a video stays its key whoever asks at the
              // same time, so this write needs no turn among the account's writers.
              const Lease db = m_db.connection();
              return contentkeys::content_key(*db, m_seal, caller.account, body, data);
          });
    for (Route& viewers : m_viewers.routes())
        route(server, viewers.path, viewers.access, std::move(viewers.handler));
    for (Route& sign_up : m_sign_up.routes())
        route(server, sign_up.path, sign_up.access, std::move(sign_up.handler));
}

}  // namespace utoserver

#include "api.h"
#include "catalogue.h"
#include "filerecords.h"
#include "jsonutil.h"

namespace utoserver {

namespace {

// A failure shows twice, as the HTTP status and as "code": a 401 gives HTTP 401 with "code": 401,
// while success gives "code": 0. The data member is left out on failure, so whatever a handler
// wrote before failing does not reach the client.
void reply(httplib::Response& res, const Status& status, const Json::Value& data) {
    Json::Value envelope(Json::objectValue);
    envelope["code"] = status.ok() ? 0 : status.http;
    envelope["msg"] = status.ok() ? "ok" : status.message;
    if (status.ok())
        envelope["data"] = data;
    res.status = status.http;
    // Replies can carry session tokens and account data, which no cache along the way may keep.
    res.set_header("Cache-Control", "no-store");
    res.set_content(json::write(envelope), "application/json; charset=utf-8");
}

}  // namespace

std::string bearer_token(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The prefix must match exactly, including case and the single space. A header that is only
    // the prefix counts as no token, so "Bearer abc" gives "abc" and "Bearer " gives an empty
    // string.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return header.substr(prefix.size());
}

void Api::route(httplib::Server& server, const char* path, bool needs_token, Handler handler) {
    server.Post(path, [this, needs_token, handler](const httplib::Request& req, httplib::Response& res) {
        Json::Value body(Json::objectValue);
        Json::Value data(Json::objectValue);
        if (!req.body.empty() && (!json::parse(req.body, body) || !(body.isObject() || body.isNull())))
            return reply(res, fail(400, "请求格式错误"), data);
        if (body.isNull())
            body = Json::Value(Json::objectValue);
        int64_t account = 0;
        if (needs_token && (account = m_accounts.account_of(bearer_token(req))) == 0)
            return reply(res, fail(401, "登录已失效，请重新登录"), data);
        reply(res, handler(account, body, data), data);
    });
}

Status Api::locked(const std::function<Status()>& work) {
    std::lock_guard<std::mutex> lock(m_db.mutex());
    Transaction tx(m_db);
    if (!tx.active())
        return fail(503, "服务器繁忙，请稍后重试");
    Status status = work();
    if (status.ok() && !tx.commit())
        return fail(500, "数据库错误: " + m_db.error_text());
    return status;
}

Status Api::each(const Json::Value& list, const std::function<Status(const Json::Value&)>& work) {
    for (const auto& item : list) {
        if (!item.isObject())
            return fail(400, "请求格式错误");
        if (Status s = work(item); !s.ok())
            return s;
    }
    return {};
}

Status Api::login(const Json::Value& body, Json::Value& data) {
    const std::string name = json::text(body, "account").value_or("");
    const std::string digest = json::text(body, "password").value_or("");
    if (name.empty() || digest.empty())
        return fail(400, "请输入用户名和密码");
    std::string token;
    int64_t account = 0;
    if (Status s = m_accounts.sign_in(name, digest, token, account); !s.ok())
        return s;
    Json::Value& result = data["result"];
    if (Status s = m_accounts.describe(account, body, m_own_address, result); !s.ok())
        return s;
    result["token"] = token;
    return {};
}

Status Api::course_ex(int64_t account, const Json::Value& body, bool adding, Json::Value& data) {
    return locked([&]() -> Status {
        const bool has_course = body.isMember("course") && body["course"].isObject();
        std::string course_uuid;
        if (has_course) {
            const Json::Value& course = body["course"];
            course_uuid = json::text(course, "uuid").value_or("");
            Status s =
                adding ? catalogue::add(m_db, account, course) : catalogue::update(m_db, account, course);
            if (!s.ok())
                return s;
        }
        if (body.isMember("image") && body["image"].isObject()) {
            Json::Value image = body["image"];
            // A new picture may name a holder that exists nowhere; it belongs to
            // the course it is sent with, or it would never be listed.
            if (has_course &&
                !catalogue::exists(m_db, account, json::text(image, "course_uuid").value_or("")))
                image["course_uuid"] = course_uuid;
            if (Status s = filerecords::put(m_db, account, image, false); !s.ok())
                return s;
        }
        data["used_space"] = Json::Int64(filerecords::used_space(m_db, account));
        return {};
    });
}

Status Api::remove(int64_t account, const Json::Value& body, Json::Value& data) {
    return locked([&]() -> Status {
        Status s;
        if (auto uuid = json::text(body, "uuid"))
            s = filerecords::remove(m_db, account, *uuid);
        else if (auto node = json::text(body, "course_uuid"))
            s = catalogue::remove(m_db, account, *node);
        else
            s = fail(400, "缺少要删除的记录");
        if (s.ok())
            data["used_space"] = Json::Int64(filerecords::used_space(m_db, account));
        return s;
    });
}

void Api::install(httplib::Server& server) {
    route(server, "/api/login", false,
          [this](int64_t, const Json::Value& body, Json::Value& data) { return login(body, data); });
    route(server, "/api/account/check", true, [](int64_t account, const Json::Value&, Json::Value& data) {
        data["account_id"] = Json::Int64(account);
        return Status{};
    });
    // Published entries (the version entry among them) are read before sign-in.
    route(server, "/api/configs", false, [this](int64_t, const Json::Value& body, Json::Value& data) {
        data["configs"] = m_accounts.configs(json::array(body, "keys"));
        return Status{};
    });
    route(server, "/api/course/tree", true, [this](int64_t account, const Json::Value&, Json::Value& data) {
        return locked([&] {
            data["course_tree"] = catalogue::tree(m_db, account);
            return Status{};
        });
    });
    route(server, "/api/course/list", true,
          [this](int64_t account, const Json::Value& body, Json::Value& data) {
              return locked([&] {
                  return catalogue::list(m_db, account, json::text(body, "course_uuid").value_or(""),
                                         json::flag(body, "no_tree"), data);
              });
          });
    route(server, "/api/course/add", true, [this](int64_t account, const Json::Value& body, Json::Value&) {
        return locked([&] {
            return each(json::array(body, "courses"),
                        [&](const Json::Value& node) { return catalogue::add(m_db, account, node); });
        });
    });
    route(server, "/api/course/update", true, [this](int64_t account, const Json::Value& body, Json::Value&) {
        return locked([&] {
            return each(json::array(body, "courses"), [&](const Json::Value& node) {
                // A synchronised tree may carry its file rows along; files are not nodes.
                if (json::integer(node, "category").value_or(0) == 11)
                    return Status{};
                return catalogue::update(m_db, account, node);
            });
        });
    });
    route(server, "/api/course/add_ex", true,
          [this](int64_t account, const Json::Value& body, Json::Value& data) {
              return course_ex(account, body, true, data);
          });
    route(server, "/api/course/update_ex", true,
          [this](int64_t account, const Json::Value& body, Json::Value& data) {
              return course_ex(account, body, false, data);
          });
    route(server, "/api/course/delete_ex", true,
          [this](int64_t account, const Json::Value& body, Json::Value& data) {
              return remove(account, body, data);
          });
    auto put_files = [this](bool must_exist) {
        return [this, must_exist](int64_t account, const Json::Value& body, Json::Value& data) {
            return locked([&]() -> Status {
                Status s = each(json::array(body, "files"), [&](const Json::Value& file) {
                    return filerecords::put(m_db, account, file, must_exist);
                });
                data["used_space"] = Json::Int64(filerecords::used_space(m_db, account));
                return s;
            });
        };
    };
    route(server, "/api/files/add", true, put_files(false));
    route(server, "/api/files/update", true, put_files(true));
    route(server, "/api/files/order", true, [this](int64_t account, const Json::Value& body, Json::Value&) {
        return locked([&] {
            return each(json::array(body, "files"),
                        [&](const Json::Value& file) { return filerecords::set_order(m_db, account, file); });
        });
    });
    route(server, "/api/files/rename", true, [this](int64_t account, const Json::Value& body, Json::Value&) {
        return locked([&] {
            return each(json::array(body, "files"),
                        [&](const Json::Value& file) { return filerecords::rename(m_db, account, file); });
        });
    });
    route(server, "/api/crypt_key", true,
          [this](int64_t account, const Json::Value& body, Json::Value& data) {
              return locked([&] { return filerecords::content_key(m_db, account, body, data); });
          });
}

}  // namespace utoserver

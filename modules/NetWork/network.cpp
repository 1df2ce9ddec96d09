/*
 * Turns server operations into blocking POSTs that give back a flag and a text: the reply's data
 * as JSON, or a message for the user. Most operations only name a server, a path and a token rule;
 * call() finds the address, copies the token, sends, reads the reply and logs a failure. login()
 * stores the token later calls send, while logout(), a LOGIN_OUT event or a rejection by the
 * server clears it. m_mutex guards the token and is not held during a request.
 */
#include "network.h"
#include <cstdlib>
#include "replyreader.h"
#include "share/iappdata.h"
#include "share/ilogger.h"
#include "share/module.h"

namespace netmodule {

namespace {

long milliseconds(const std::string& text, long fallback) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a positive number: "8000" gives 8000, while "0", "-5" and "8000ms"
    // give the fallback.
    return !text.empty() && end && *end == '\0' && value > 0 ? value : fallback;
}

}  // namespace

NetWork::NetWork(share::IMgr* mgr) : m_mgr(mgr) {
    init_http();
}

void NetWork::notify(const char* event, const QVariant& value) {
    (void)value;
    // The null test must come first, since a std::string cannot be built from a null pointer.
    if (event && std::string(event) == "LOGIN_OUT") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token.clear();
    }
}

std::string NetWork::access_token() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_token;
}

// Trailing slashes are cut because the paths start with one: "host//" and "/api/login" join as
// "host/api/login". An empty result means no profile or no configured address, and callers must
// check for it.
std::string NetWork::base_address(Server server) {
    share::IAppData* profile = m_mgr ? m_mgr->app_data() : nullptr;
    if (!profile)
        return {};
    std::string address = server == Server::Account ? profile->login_addr() : profile->cer_addr();
    // An edition profile without an account server address uses the course server.
    if (address.empty() && server == Server::Account)
        address = profile->cer_addr();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

// Read again for each request, so a changed setting counts from the next one; an unusable value
// keeps the default of 5000 or 30000 ms.
Timeouts NetWork::timeouts() {
    Timeouts t;
    share::IAppData* profile = m_mgr ? m_mgr->app_data() : nullptr;
    if (profile) {
        t.connect_ms = milliseconds(profile->others("net_connect_timeout_ms"), t.connect_ms);
        t.total_ms = milliseconds(profile->others("net_timeout_ms"), t.total_ms);
    }
    return t;
}

void NetWork::token_rejected(const std::string& token) {
    {
        // If two calls sent "t1", the first clears it and the second finds no match. A late
        // refusal of "t1" also leaves a newer "t2" in place.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Several calls may fail with the same stale token; ask for one sign-in.
        if (token.empty() || m_token != token)
            return;
        m_token.clear();
    }
    // Asked for after the lock is released: m_mutex is not recursive, so a manager that came back
    // into access_token() on this thread would otherwise deadlock.
    if (m_mgr)
        m_mgr->request_relogin();
}

void NetWork::log_failure(const char* path, const std::string& text) {
    share::ILogger* logger = m_mgr ? m_mgr->logger() : nullptr;
    // Only the operation and the user's message: never a body, token or digest.
    if (logger)
        logger->log(1, "NetWork %s: %s", 0, path, text.c_str());
}

bool NetWork::call(Server server, const char* path, Token token, const std::string& body,
                   std::string& result) {
    const std::string base = base_address(server);
    if (base.empty()) {
        result = "服务器地址未配置，请检查程序配置。";
        return false;
    }
    // One copy serves the whole call, so the token reported as rejected is the one that was sent,
    // even if another thread signs in meanwhile.
    const std::string current = token == Token::None ? std::string() : access_token();
    if (token == Token::Required && current.empty()) {
        result = "尚未登录或登录已失效，请先登录。";
        return false;
    }
    const HttpResult http = post_json(base + path, body.empty() ? "{}" : body, current, timeouts());
    const Outcome outcome = read_reply(http, base);
    // A 401 to a call that sends no token, such as login(), says nothing about the session and
    // must not start another sign-in.
    if (outcome.token_rejected && token != Token::None)
        token_rejected(current);
    if (!outcome.ok)
        log_failure(path, outcome.text);
    result = outcome.text;
    return outcome.ok;
}

bool NetWork::login(std::string body, std::string& result) {
    if (!call(Server::Account, "/api/login", Token::None, body, result))
        return false;
    // The lock covers only the assignment, so other threads can still read the token while the
    // sign-in request runs.
    const std::string token = token_of(result);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
    return true;
}

bool NetWork::logout(std::string& result) {
    std::string token;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out before the request, so the session ends locally even when the server cannot be
        // reached, and a second logout() finds nothing to send.
        token.swap(m_token);
    }
    result.clear();
    if (token.empty())
        return true;
    // call() would not do here: it uses the logger and the token after the reply. The address and
    // the timeouts are fetched before sending.
    const std::string base = base_address(Server::Account);
    if (base.empty()) {
        result = "服务器地址未配置，请检查程序配置。";
        return false;
    }
    // Nothing of the module is used after the request: the program may be
    // closing while it runs.
    const Outcome outcome = read_reply(post_json(base + "/api/logout", "{}", token, timeouts()), base);
    // A token the server no longer knows is ended as well.
    if (outcome.ok || outcome.token_rejected)
        return true;
    result = outcome.text;
    return false;
}

bool NetWork::check_account(std::string body, std::string& result) {
    return call(Server::Account, "/api/account/check", Token::Required, body, result);
}

bool NetWork::get_configs(std::string body, std::string& result) {
    // Published before anyone signs in: the version check runs at start.
    return call(Server::Course, "/api/configs", Token::Optional, body, result);
}

bool NetWork::get_crypt_key(std::string body, std::string& result) {
    return call(Server::Course, "/api/crypt_key", Token::Required, body, result);
}

bool NetWork::get_course(std::string& result) {
    return call(Server::Course, "/api/course/tree", Token::Required, "{}", result);
}

bool NetWork::add_course(std::string body, std::string& result) {
    return call(Server::Course, "/api/course/add", Token::Required, body, result);
}

bool NetWork::update_course(std::string body, std::string& result) {
    return call(Server::Course, "/api/course/update", Token::Required, body, result);
}

bool NetWork::get_course_list(std::string body, std::string& result) {
    return call(Server::Course, "/api/course/list", Token::Required, body, result);
}

bool NetWork::add_files(std::string body, std::string& result) {
    return call(Server::Course, "/api/files/add", Token::Required, body, result);
}

bool NetWork::update_files(std::string body, std::string& result) {
    return call(Server::Course, "/api/files/update", Token::Required, body, result);
}

bool NetWork::add_course_ex(std::string body, std::string& result) {
    return call(Server::Course, "/api/course/add_ex", Token::Required, body, result);
}

bool NetWork::update_course_ex(std::string body, std::string& result) {
    return call(Server::Course, "/api/course/update_ex", Token::Required, body, result);
}

bool NetWork::delete_course_ex(std::string body, std::string& result) {
    return call(Server::Course, "/api/course/delete_ex", Token::Required, body, result);
}

bool NetWork::update_files_order_num(std::string body, std::string& result) {
    return call(Server::Course, "/api/files/order", Token::Required, body, result);
}

bool NetWork::update_file_name(std::string body, std::string& result) {
    return call(Server::Course, "/api/files/rename", Token::Required, body, result);
}

}  // namespace netmodule

// Creates the module with `new` and keeps no pointer to it; `mgr` is stored as it is, so it must
// outlive the module.
UTO_MODULE_EXPORT share::IBase* get_uto_module(share::IMgr* mgr) {
    return new netmodule::NetWork(mgr);
}

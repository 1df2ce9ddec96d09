/*
 * Declares the module that other parts reach through share::INet. The public operations fill
 * `result` with the data as JSON on success or a message on failure, and nearly all go through the
 * private call(), which is steered by a Server and a Token value.
 */
#pragma once
// The "NetWork" module: each server operation is one blocking POST to the
// course server. Safe for concurrent calls; the session token of the last
// sign-in is the only shared state.
#include <mutex>
#include <string>
#include "httpclient.h"
#include "share/imgr.h"
#include "share/inet.h"

namespace netmodule {

class NetWork : public share::INet {
public:
    explicit NetWork(share::IMgr* mgr);

    std::string name() override { return "NetWork"; }
    void notify(const char* event, const QVariant& value) override;

    bool get_crypt_key(std::string body, std::string& result) override;
    bool get_course(std::string& result) override;
    bool add_course(std::string body, std::string& result) override;
    bool update_course(std::string body, std::string& result) override;
    bool get_course_list(std::string body, std::string& result) override;
    bool add_files(std::string body, std::string& result) override;
    bool update_files(std::string body, std::string& result) override;
    bool get_configs(std::string body, std::string& result) override;
    bool add_course_ex(std::string body, std::string& result) override;
    bool update_course_ex(std::string body, std::string& result) override;
    bool delete_course_ex(std::string body, std::string& result) override;
    bool update_files_order_num(std::string body, std::string& result) override;
    bool update_file_name(std::string body, std::string& result) override;
    bool login(std::string body, std::string& result) override;
    bool check_account(std::string body, std::string& result) override;
    std::string access_token() override;
    bool logout(std::string& result) override;

private:
    // Picks the configured address; Account falls back to the course server's when it has none of
    // its own.
    enum class Server { Account, Course };
    // Required fails without a request when nobody is signed in, Optional sends the token if there
    // is one, and None sends none even when one is held.
    enum class Token { Required, Optional, None };

    bool call(Server server, const char* path, Token token, const std::string& body, std::string& result);
    std::string base_address(Server server);
    Timeouts timeouts();
    void token_rejected(const std::string& token);
    void log_failure(const char* path, const std::string& text);

    // Not owned and may be null; its uses check for that.
    share::IMgr* m_mgr;
    std::mutex m_mutex;
    // Guarded by m_mutex; empty means signed out.
    std::string m_token;
};

}  // namespace netmodule

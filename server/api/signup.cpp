/*
 * Serves the two open routes for accounts that visitors make themselves: one tells the terms, the
 * other creates the account with the quota and products those terms hold. The checks in open run
 * in a fixed order: sign-up allowed, name, password digest, then the address's allowance, and last
 * the account itself. A malformed request is thus refused before it uses up any of the allowance.
 */
#include "signup.h"
#include "jsonutil.h"

namespace utoserver {

namespace {

bool is_md5_hex(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

bool valid_sign_up_name(const std::string& name) {
    size_t characters = 0;
    for (const unsigned char c : name) {
        // A continuation byte starts with the bits 10 and is not counted: E4 B8 AD, one Chinese
        // character, adds one.
        if ((c & 0xC0) != 0x80)
            ++characters;  // the first byte of a character (the JSON layer took only valid UTF-8)
        if (c >= 0x80)
            continue;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.' || c == '@';
        if (!plain)
            return false;
    }
    // Both limits bind: 22 Chinese characters of three bytes are few enough but make 66 bytes, so
    // 21 is the most.
    return characters >= 2 && characters <= 32 && name.size() <= 64;
}

Status SignUp::terms(Json::Value& data) const {
    data["open"] = m_terms.open;
    // While sign-up is closed the reply holds only "open": false, without quota or products.
    if (!m_terms.open)
        return {};
    data["quota"] = Json::Int64(m_terms.quota);
    Json::Value& products = data["products"] = Json::Value(Json::arrayValue);
    for (const auto& [type, count] : m_terms.products) {
        Json::Value product;
        product["product_type"] = Json::Int64(type);
        product["total_count"] = Json::Int64(count);
        products.append(product);
    }
    return {};
}

Status SignUp::open(const Caller& caller, const Json::Value& body, Json::Value& data) {
    if (!m_terms.open)
        return fail(403, "本服务器不开放注册，帐号由管理员开设");
    const std::string name = json::text(body, "account").value_or("");
    const std::string digest = json::text(body, "password").value_or("");
    if (!valid_sign_up_name(name))
        return fail(400, "用户名应为2到32个字符（最多64字节，一个汉字算3字节）：字母、数字、下划线、连字符、点或@");
    if (!is_md5_hex(digest))
        return fail(400, "请输入密码");
    // Each new account costs a password hash: an address opens a few per window.
    int64_t wait = 0;
    // The wait is told in minutes rounded up: 61 seconds reads as 2.
    if (!m_guard.admit_sign_up(caller.address, wait))
        return fail(429, "注册过于频繁，请" + std::to_string((wait + 59) / 60) + "分钟后再试。");
    AccountOptions account;
    account.name = name;
    account.password_digest = digest;
    account.quota = m_terms.quota;
    account.products = m_terms.products;
    int64_t id = 0;
    // A taken name shows up only here, after the attempt was counted; other failures pass on
    // unchanged.
    if (Status s = m_accounts.create(account, id); !s.ok())
        return s.http == 409 ? fail(409, "用户名已被使用") : s;
    data["account_id"] = Json::Int64(id);
    return {};
}

std::vector<Route> SignUp::routes() {
    return {
        {"/api/sign_up/terms", Access::Open,
         [this](const Caller&, const Json::Value&, Json::Value& data) { return terms(data); }},
        {"/api/sign_up", Access::Open,
         [this](const Caller& caller, const Json::Value& body, Json::Value& data) {
             return open(caller, body, data);
         }},
    };
}

}  // namespace utoserver

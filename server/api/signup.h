#pragma once
// Accounts that visitors open themselves, where the operator allows it
// (serve --open-sign-up), with the storage and points the operator gives new
// accounts. Elsewhere accounts are given by the operator (add-account), and
// the sign-up page says so.
#include <cstdint>
#include <map>
#include <vector>
#include "accounts.h"
#include "route.h"
#include "signinguard.h"

namespace utoserver {

struct SignUpTerms {
    bool open = false;
    int64_t quota = int64_t(10) << 30;
    std::map<int64_t, int64_t> products;  // product type -> count
};

class SignUp {
public:
    SignUp(Accounts& accounts, SignInGuard& guard) : m_accounts(accounts), m_guard(guard) {}
    void set_terms(SignUpTerms terms) { m_terms = std::move(terms); }
    // /api/sign_up/terms: whether sign-up is open and what a new account
    // gets; /api/sign_up: opens one.
    std::vector<Route> routes();

private:
    Status terms(Json::Value& data) const;
    Status open(const Caller& caller, const Json::Value& body, Json::Value& data);

    Accounts& m_accounts;
    SignInGuard& m_guard;
    SignUpTerms m_terms;
};

// A name a visitor may give an account: 2 to 32 characters and at most 64
// bytes, of letters of any script, digits, "_", "-", "." and "@".
bool valid_sign_up_name(const std::string& name);

}  // namespace utoserver

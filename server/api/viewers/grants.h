#pragma once
// Grants: a viewer may watch a course, or every course of a category (those
// added later too), until a time. Every grant that starts spends one E点
// (product 3000) of the publisher's account.
#include <json/json.h>
#include <cstdint>
#include <string>
#include "database.h"
#include "status.h"

namespace utoserver::viewers {

// The product whose remaining count the program's title bar shows as E点.
constexpr int64_t kPointsProduct = 3000;

struct NewGrant {
    int64_t viewer = 0;
    std::string node;          // a category, sub-category or course of the account
    int64_t expires_at = 0;    // seconds since 1970
    int64_t device_limit = 0;  // 0: the account's setting
    int64_t code = 0;          // the access code it came from, if any
};

// The node a grant or a batch of codes may name: the account's category,
// sub-category or course; 404 or 400 otherwise.
Status check_grantable(Connection& db, int64_t account, const std::string& node);
// Spends one E点 and adds the grant; 402 when none is left. Run inside the
// transaction that makes the grant, so that a grant refused later gives its point back.
Status start(Connection& db, int64_t account, const NewGrant& grant, int64_t& id);
// The remaining E点 of the account (never below 0).
int64_t points_left(Connection& db, int64_t account);
// The refusal of a grant when no E点 is left.
inline constexpr const char* kNoPointsLeft = "E点不足，无法开通学员授权，请联系客服充值后再试";
Status set_expiry(Connection& db, int64_t account, int64_t grant, int64_t expires_at);
Status revoke(Connection& db, int64_t account, int64_t grant);
// Bounds on a grant's time: after now, before the year 2200.
bool valid_expiry(int64_t expires_at);

}  // namespace utoserver::viewers

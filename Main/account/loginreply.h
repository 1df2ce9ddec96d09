#pragma once
// The sign-in exchange without its window: the request bodies, and what the
// server's replies put into the shared store.
#include <string>
#include <QDateTime>
#include <QString>

class GData;

namespace uto {

// The login body: account, password value, product types and settings groups.
std::string login_body(const QString& user_name, const QString& password_value);

struct LoginReplyResult {
    QString error;            // empty when the account is ready for the check
    bool has_result = false;  // the reply had a `result`: the credentials may be remembered
};

// Clears the store and fills it from the login reply; `now` decides whether the
// elastic bandwidth has expired.
LoginReplyResult apply_login_reply(const QString& json_result, GData& store, const QDateTime& now);

// The account-check body, from the store's busi_id.
std::string check_account_body(const GData& store);
// Stores account_id; the error text otherwise.
QString apply_check_reply(const QString& json_result, GData& store);

// The password value a login sends: the digest of a typed password, or a
// remembered value exactly as it was stored.
QString password_value(const QString& typed, bool restored, bool hash_password);

}  // namespace uto

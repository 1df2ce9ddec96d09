#pragma once
// Viewers (学员) of a publisher's account: names unique in the account,
// passwords kept as salted PBKDF2 hashes of the digest the page sends, as
// publishers' are, sessions of their own kind.
#include <json/json.h>
#include <cstdint>
#include <ctime>
#include <string>
#include "auth.h"
#include "database.h"
#include "status.h"

namespace utoserver::viewers {

inline int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

struct NewViewer {
    std::string name;
    std::string display_name;
    auth::PasswordHash password;
};

// The name, display name and password digest of a request, checked for form;
// the password's slow hash is made here, outside any transaction.
Status read_new_viewer(const Json::Value& request, NewViewer& viewer);
// The name and display name alone (the name when no display name is given).
Status read_names(const Json::Value& request, NewViewer& viewer);
// The password of a request, as its slow hash.
Status read_password(const Json::Value& request, auth::PasswordHash& password);
// Adds the viewer; 409 when the account has one of that name.
Status create(Connection& db, int64_t account, const NewViewer& viewer, int64_t& id);
// 409 when the account has a viewer of that name.
Status name_free(Connection& db, int64_t account, const std::string& name);
// The account's viewer, or 404.
Status check_belongs(Connection& db, int64_t account, int64_t viewer);
Status set_password(Connection& db, int64_t account, int64_t viewer, const auth::PasswordHash& password);
Status set_disabled(Connection& db, int64_t account, int64_t viewer, bool disabled);
Status set_display_name(Connection& db, int64_t account, int64_t viewer, const std::string& display_name);
struct StoredPassword {
    int64_t viewer = 0;  // 0: no such viewer
    int64_t account = 0;
    bool disabled = false;
    auth::PasswordHash hash;
};
// The stored hash of the viewer of that publisher's account and name.
StoredPassword find_password(Connection& db, const std::string& account_name, const std::string& name);
// Checks the digest against it, outside any lease: the hash is slow. An
// unknown viewer costs the same work and fails the same way.
bool password_matches(const StoredPassword& stored, const std::string& digest);
struct Session {
    int64_t viewer = 0;  // 0: no live viewer session
    int64_t account = 0;
    bool disabled = false;
};
// The viewer of a live session token.
Session session_of(Connection& db, const std::string& token);
// A new session; the token is handed out once and only its digest is kept.
Status open_session(Connection& db, int64_t viewer, int64_t account, int64_t hours, std::string& token);
void close_session(Connection& db, const std::string& token);
// Ends every session of the viewer (a new password).
void close_sessions(Connection& db, int64_t viewer);
// What the viewer's pages show of the viewer.
Json::Value describe(Connection& db, int64_t viewer);
// The account's viewers (name or display name containing `search`, when
// given), newest first, each with its grants and devices.
Json::Value list(Connection& db, int64_t account, const std::string& search, int64_t offset, int64_t limit,
                 int64_t& total);

}  // namespace utoserver::viewers

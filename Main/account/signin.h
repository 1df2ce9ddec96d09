#pragma once
// Signing in without a window, on the caller's thread: the login and the
// account check one after the other, as the login window runs them in two
// steps. The command line and the tests sign in this way.
#include <QString>

class GData;
namespace share {
class INet;
}

namespace uto {

// Fills `store` from the server's replies; an empty text when the account is
// ready to work, else the reason. `password_value` is what a login sends
// (password_value() of the typed password).
QString sign_in_now(share::INet& net, const QString& user_name, const QString& password_value, GData& store);

}  // namespace uto

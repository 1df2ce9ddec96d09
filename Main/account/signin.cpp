/*
 * Runs the login and the account check back to back on the caller's thread and returns the first
 * error text it meets. When a network call returns false, `result` holds that text rather than a
 * reply, and it is emptied before the second call.
 */
#include "account/signin.h"

#include <QDateTime>
#include "account/loginreply.h"
#include "frame/gdata.h"
#include "share/inet.h"

namespace uto {

QString sign_in_now(share::INet& net, const QString& user_name, const QString& password_value, GData& store) {
    std::string result;
    if (!net.login(login_body(user_name, password_value), result))
        return QString::fromStdString(result);
    const LoginReplyResult login = apply_login_reply(QString::fromStdString(result), store, QDateTime::currentDateTime());
    if (!login.error.isEmpty())
        return login.error;
    result.clear();
    if (!net.check_account(check_account_body(store), result))
        return QString::fromStdString(result);
    return apply_check_reply(QString::fromStdString(result), store);
}

}  // namespace uto

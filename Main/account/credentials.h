#pragma once
// Remembered sign-in: the user name and the remember switch in the settings,
// the password value in the keychain only. Nothing here waits for the keychain.
#include <QString>
#include "account/secretstore.h"

namespace uto {

struct RememberedLogin {
    bool save = false;  // the remember check box
    QString user_name;  // empty when no name is remembered
};

// What the settings remember; the password is asked for with restore_password.
RememberedLogin remembered_login();
// Asks the keychain for the password value remembered for `user_name` (exactly
// the value that was sent, a digest); `done` runs on the GUI thread when it answers.
void restore_password(const QString& user_name, SecretStore::ReadDone done);
// Forgets the user name, the switch and the password value.
void forget_credentials();
void remember_credentials(const QString& user_name, const QString& password);

}  // namespace uto

#pragma once
// Remembered sign-in: the user name and the remember switch in the settings,
// the password value in the keychain only.
#include <QString>

namespace uto {

struct RememberedLogin {
    bool save = false;      // the remember check box
    bool restored = false;  // both values came back
    QString user_name;
    QString password;  // exactly the value that was sent (a digest)
};

RememberedLogin restore_credentials();
// Forgets the user name, the switch and the password value.
void forget_credentials();
void remember_credentials(const QString& user_name, const QString& password);

}  // namespace uto

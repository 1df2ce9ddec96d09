#pragma once
// Where remembered passwords live: the system keychain, never the settings file.
// Tests replace it with a store of their own.
//
// A keychain may take seconds to answer (a keyring being unlocked, a slow
// session bus), so nothing waits for it: each operation answers later through
// its callback, on the GUI thread, and the operations of one store run in the
// order they were asked for (a write after a remove of the same account wins).
#include <functional>
#include <memory>
#include <QString>

namespace uto {

class SecretStore {
public:
    // `stored` is false when no keychain answered; the secret is then not remembered.
    using WriteDone = std::function<void(bool stored)>;
    // `found` is false when nothing is stored or no keychain answered.
    using ReadDone = std::function<void(bool found, const QString& secret)>;

    virtual ~SecretStore() = default;
    virtual void write(const QString& account, const QString& secret, WriteDone done) = 0;
    virtual void read(const QString& account, ReadDone done) = 0;
    virtual void remove(const QString& account) = 0;
};

// The system keychain under the program's name.
std::unique_ptr<SecretStore> make_keychain_store(const QString& service);

// The store the login uses; the keychain unless a test installed another.
SecretStore& secret_store();
void set_secret_store(std::unique_ptr<SecretStore> store);

}  // namespace uto

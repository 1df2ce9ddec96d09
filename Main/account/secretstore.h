#pragma once
// Where remembered passwords live: the system keychain, never the settings file.
// Tests replace it with a store of their own.
#include <memory>
#include <QString>

namespace uto {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // False when no keychain answered; the secret is then not remembered.
    virtual bool write(const QString& account, const QString& secret) = 0;
    // False when nothing is stored or no keychain answered.
    virtual bool read(const QString& account, QString& secret) = 0;
    virtual void remove(const QString& account) = 0;
};

// The system keychain under the program's name.
std::unique_ptr<SecretStore> make_keychain_store(const QString& service);

// The store the login uses; the keychain unless a test installed another.
SecretStore& secret_store();
void set_secret_store(std::unique_ptr<SecretStore> store);

}  // namespace uto

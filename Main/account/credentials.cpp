/*
 * Keeps a remembered sign-in in two places: the user name and the remember switch in the
 * application's config, the password value in one process-wide SecretStore. Reading back is split
 * the same way: remembered_login answers at once from the settings, restore_password later through
 * its callback. Without a config, remembered_login returns the defaults and the two writing
 * functions do nothing.
 */
#include "account/credentials.h"

#include "account/secretstore.h"
#include "frame/mgr.h"
#include "share/iappdata.h"
#include "share/iconfig.h"

namespace uto {

namespace {

share::IConfig* settings() {
    return app_mgr ? app_mgr->config() : nullptr;
}

std::unique_ptr<SecretStore>& installed_store() {
    static std::unique_ptr<SecretStore> store;
    return store;
}

}  // namespace

SecretStore& secret_store() {
    auto& store = installed_store();
    if (!store) {
        const std::string service = app_mgr ? app_mgr->app_data()->appname() : std::string("utoencrypt");
        store = make_keychain_store(QString::fromStdString(service));
    }
    return *store;
}

// Destroys the previous store, so a reference taken earlier from secret_store() must not be used
// afterwards. After a null argument the next secret_store() call builds the keychain store again.
void set_secret_store(std::unique_ptr<SecretStore> store) {
    installed_store() = std::move(store);
}

RememberedLogin remembered_login() {
    RememberedLogin login;
    share::IConfig* config = settings();
    if (!config)
        return login;
    const QVariant save = config->value("cfg_busi_pwd_save");
    login.save = !save.isNull() && save.toBool();
    const QVariant name = config->value("cfg_busi_user_name");
    if (login.save && !name.isNull())
        login.user_name = name.toString();
    return login;
}

void restore_password(const QString& user_name, SecretStore::ReadDone done) {
    secret_store().read(user_name, std::move(done));
}

void forget_credentials() {
    share::IConfig* config = settings();
    if (!config)
        return;
    // Read before the settings are cleared: the name is the key of the stored secret, and once it
    // is gone the entry can no longer be found.
    const QString previous = config->value("cfg_busi_user_name").toString();
    if (!previous.isEmpty())
        secret_store().remove(previous);
    config->set_value("cfg_busi_user_name", QString());
    config->set_value("cfg_busi_pwd_save", false);
}

void remember_credentials(const QString& user_name, const QString& password) {
    share::IConfig* config = settings();
    if (!config)
        return;
    config->set_value("cfg_busi_user_name", user_name);
    config->set_value("cfg_busi_pwd_save", true);
    // Without a keychain only the name is remembered: the password field stays empty.
    secret_store().write(user_name, password, {});
}

}  // namespace uto

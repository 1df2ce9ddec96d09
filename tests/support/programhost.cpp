/*
 * Builds the program's manager and store in the globals app_mgr and global_data, and signs in
 * through the network module that the manager loaded. start() has to succeed before sign_in() or
 * sign_out(), which reach everything through app_mgr. The destructor deletes the manager but
 * leaves global_data, so a later host in the same process goes on with the same store.
 */
#include "programhost.h"

#include <QFile>
#include "account/signin.h"
#include "frame/appdata.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "share/iconfig.h"
#include "share/inet.h"
#include "share/iuser.h"
#include "testserver.h"

ProgramHost::ProgramHost() = default;

ProgramHost::~ProgramHost() {
    // As the program's exit does: a request still under way (a job stopped by
    // its test may have one) ends before its module goes.
    if (!uto::wait_for_module_calls(30000))
        qWarning("ProgramHost: a module call did not end; the modules go all the same");
    delete static_cast<uto::Mgr*>(app_mgr);
    app_mgr = nullptr;
}

bool ProgramHost::start(const TestServer& server, const QVariantMap& settings) {
    return start(server.base_url(), settings);
}

bool ProgramHost::start(const QString& base_url, const QVariantMap& settings) {
    QFile shipped(":/different/utoencrypt/encrypt_omra.xml");
    if (!shipped.open(QIODevice::ReadOnly)) {
        m_error = "no shipped profile";
        return false;
    }
    // This text must match the address in the shipped profile exactly, since replace() leaves the
    // profile as it is when nothing matches.
    const QString xml = QString::fromUtf8(shipped.readAll()).replace("http://127.0.0.1:17680", base_url);
    QFile copy(m_dir.filePath("profile.xml"));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(xml.toUtf8()) < 0) {
        m_error = "cannot write the profile";
        return false;
    }
    // Closing writes out what is still buffered before load() gets the file's name.
    copy.close();
    auto* mgr = new uto::Mgr;
    mgr->profile()->load(copy.fileName());
    for (auto it = settings.begin(); it != settings.end(); ++it)
        mgr->config()->set_value(it.key().toUtf8().constData(), it.value());
    mgr->load_modules(qEnvironmentVariable("UTO_BIN_DIR"));
    // Set before the check for the network module, so the destructor also deletes the manager of a
    // start that failed there.
    app_mgr = mgr;
    if (!global_data)
        global_data = new GData;
    if (!mgr->find_module("NetWork")) {
        m_error = "the network module did not load";
        return false;
    }
    return true;
}

bool ProgramHost::sign_in(const QString& name, const QString& password) {
    auto* net = dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"));
    // An empty text means no error; the password goes in as the test server's digest of it.
    m_error = uto::sign_in_now(*net, name, TestServer::password_digest(password), *global_data);
    return m_error.isEmpty() && app_mgr->user()->is_logged_in();
}

void ProgramHost::sign_out() {
    app_mgr->user()->logout();
    if (share::IBase* net = app_mgr->find_module("NetWork"))
        net->notify("LOGIN_OUT", QVariant());
}

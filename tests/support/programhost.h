#pragma once
// The program's own services signed in to a real course server, without the
// login window: a manager with the shipped profile pointed at the server, the
// real modules from UTO_BIN_DIR, and the store filled by the program's own
// login and account-check steps.
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

class TestServer;

class ProgramHost {
public:
    ProgramHost();
    ~ProgramHost();
    ProgramHost(const ProgramHost&) = delete;
    ProgramHost& operator=(const ProgramHost&) = delete;

    // Builds the manager (app_mgr) and the store (global_data) for `server`.
    // `settings` are stored before the modules load, since modules read some
    // settings (the upload module its storage dialect) only then.
    bool start(const TestServer& server, const QVariantMap& settings = {});
    // The same for a server another process started, by its address.
    bool start(const QString& base_url, const QVariantMap& settings = {});
    // Signs in as the program does; false with error() on failure.
    bool sign_in(const QString& name, const QString& password);
    void sign_out();
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QString m_error;
};

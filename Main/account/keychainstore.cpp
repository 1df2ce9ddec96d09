#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>
#include "account/secretstore.h"

namespace uto {

namespace {

// The keychain's jobs are asynchronous; the login waits for each (they answer at
// once, or fail at once when there is no keychain service), bounded in time.
bool run(QKeychain::Job& job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a plain-text copy
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished && job.error() == QKeychain::NoError;
}

class KeychainStore : public SecretStore {
public:
    explicit KeychainStore(QString service) : service(std::move(service)) {}

    bool write(const QString& account, const QString& secret) override {
        QKeychain::WritePasswordJob job(service);
        job.setKey(account);
        job.setTextData(secret);
        return run(job);
    }

    bool read(const QString& account, QString& secret) override {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(account);
        if (!run(job))
            return false;
        secret = job.textData();
        return true;
    }

    void remove(const QString& account) override {
        QKeychain::DeletePasswordJob job(service);
        job.setKey(account);
        run(job);
    }

private:
    QString service;
};

}  // namespace

std::unique_ptr<SecretStore> make_keychain_store(const QString& service) {
    return std::make_unique<KeychainStore>(service);
}

}  // namespace uto

#include <functional>
#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>
#include "account/secretstore.h"

namespace uto {

namespace {

// The keychain's jobs are asynchronous; the login waits for each (they answer at
// once, or fail at once when there is no keychain service), bounded in time. A job
// that outlives the wait (a keyring waiting to be unlocked) is not destroyed under
// the keychain's feet: it deletes itself when it ends. `take` reads the result.
template <class Job>
bool run(Job* job, const std::function<void(Job&)>& take = {}) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain-text copy
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        return false;
    }
    const bool ok = job->error() == QKeychain::NoError;
    if (ok && take)
        take(*job);
    delete job;
    return ok;
}

class KeychainStore : public SecretStore {
public:
    explicit KeychainStore(QString service) : service(std::move(service)) {}

    bool write(const QString& account, const QString& secret) override {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setTextData(secret);
        return run(job);
    }

    bool read(const QString& account, QString& secret) override {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return run<QKeychain::ReadPasswordJob>(job, [&secret](auto& done) { secret = done.textData(); });
    }

    void remove(const QString& account) override {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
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

#include <deque>
#include <functional>
#include <memory>
#include <QObject>
#include <qt5keychain/keychain.h>
#include "account/secretstore.h"

namespace uto {

namespace {

// The keychain's jobs answer through their `finished` signal; nothing here
// waits. One job runs at a time, in the order asked for, so a remove followed by
// a write of the same account leaves the new secret. A job that never answers
// (a keyring waiting to be unlocked) holds back only the keychain's later jobs.
class KeychainStore : public SecretStore {
public:
    explicit KeychainStore(QString service) : service(std::move(service)) {}

    void write(const QString& account, const QString& secret, WriteDone done) override {
        enqueue([this, account, secret, done] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setTextData(secret);
            run(job, [done](QKeychain::Job& finished) {
                if (done)
                    done(finished.error() == QKeychain::NoError);
            });
        });
    }

    void read(const QString& account, ReadDone done) override {
        enqueue([this, account, done] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            run(job, [job, done](QKeychain::Job& finished) {
                const bool found = finished.error() == QKeychain::NoError;
                if (done)
                    done(found, found ? job->textData() : QString());
            });
        });
    }

    void remove(const QString& account) override {
        enqueue([this, account] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            run(job, {});
        });
    }

private:
    void enqueue(std::function<void()> start) {
        waiting.push_back(std::move(start));
        if (!busy)
            start_next();
    }

    void start_next() {
        busy = !waiting.empty();
        if (!busy)
            return;
        std::function<void()> start = std::move(waiting.front());
        waiting.pop_front();
        start();
    }

    // The job deletes itself after `finished`; the answer is read before that.
    void run(QKeychain::Job* job, std::function<void(QKeychain::Job&)> take) {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);  // never a plain-text copy
        std::weak_ptr<char> alive = life;
        QObject::connect(job, &QKeychain::Job::finished, &context,
                         [this, alive, take](QKeychain::Job* finished) {
                             if (take)
                                 take(*finished);
                             if (!alive.expired())  // the answer may have replaced the store
                                 start_next();
                         });
        job->start();
    }

    QString service;
    std::shared_ptr<char> life = std::make_shared<char>();
    QObject context;  // ends the connections when the store goes
    std::deque<std::function<void()>> waiting;
    bool busy = false;
};

}  // namespace

std::unique_ptr<SecretStore> make_keychain_store(const QString& service) {
    return std::make_unique<KeychainStore>(service);
}

}  // namespace uto

#pragma once
// Removes unfinished uploads that have received nothing for a long time (and
// finished ones no file record names),
// expired sessions and sign-in attempts past their window, at intervals on a
// thread of its own, until stopped. Of several instances on one database one
// does a round at a time.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include "accounts.h"
#include "database.h"
#include "fileserver.h"
#include "signinguard.h"

namespace utoserver {

class Housekeeping {
public:
    Housekeeping(Database& db, FileServer& files, Accounts& accounts, SignInGuard& guard, int64_t max_age_seconds);
    ~Housekeeping();
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;

    // One round now, on the caller's thread.
    void run_once();
    void start();
    void stop();

private:
    void loop();

    Database& m_db;
    FileServer& m_files;
    Accounts& m_accounts;
    SignInGuard& m_guard;
    const int64_t m_max_age;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace utoserver

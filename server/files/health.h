#pragma once
// GET /healthz, for the proxy in front of several instances: 200 while this
// instance reaches its database and its store, else 503, so that the proxy
// sends it nothing meanwhile (a port that merely accepts connections may be
// another program's).
#include <chrono>
#include <mutex>
#include <string>
#include "database.h"
#include "filestore.h"
#include "httpserver.h"

namespace utoserver {

class Health {
public:
    Health(Database& db, FileStore& store) : m_db(db), m_store(store) {}
    void install(HttpServer& server);

private:
    // Empty when both answer, else what does not.
    std::string check();

    Database& m_db;
    FileStore& m_store;
    // One check at a time; one that asks within moments of the last takes its answer.
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_checked;
    std::string m_failing = "not checked yet";
};

}  // namespace utoserver

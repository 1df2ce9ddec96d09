/*
 * Serves the /healthz route by asking check(), which keeps its last answer for 200 ms under one
 * mutex, so requests close together cause one probe.
 */
#include "health.h"

namespace utoserver {

std::string Health::check() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_checked < std::chrono::milliseconds(200))
        return m_failing;
    m_failing = !m_db.reachable() ? "database unreachable" : !m_store.reachable() ? "storage unreachable" : "";
    // Read again after the probes, so the time they took does not shorten the 200 ms.
    m_checked = std::chrono::steady_clock::now();
    return m_failing;
}

void Health::install(HttpServer& server) {
    server.add({"GET", "/healthz", false, HttpServer::BodyUse::Drop, 0, nullptr,
                [this](const Request&, Body&, Reply& res) {
                    const std::string failing = check();
                    res.text(failing.empty() ? 200 : 503, failing.empty() ? "ok\n" : failing + "\n");
                    res.set("Cache-Control", "no-store");
                }});
}

}  // namespace utoserver

#include "backgrounddigest.h"

#include <chrono>
#include <system_error>

#include "localfile.h"

namespace upload {

namespace {
// How long one wait lasts before the cancellation is looked at.
constexpr std::chrono::milliseconds wait_step(100);
}  // namespace

BackgroundDigest::BackgroundDigest(const LocalFile& file) : m_file(file) {
    try {
        m_thread = std::thread([this] { read(); });
    } catch (const std::system_error&) {
        // No thread: wait() reads it.
    }
}

BackgroundDigest::~BackgroundDigest() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void BackgroundDigest::read() {
    std::string digest;
    std::string error;
    const bool ok = m_file.sha256(digest, error, [this] { return m_stop.load(); });
    std::lock_guard<std::mutex> guard(m_lock);
    m_ok = ok;
    m_digest = std::move(digest);
    m_error = std::move(error);
    m_done = true;
    m_finished.notify_all();
}

bool BackgroundDigest::wait(std::string& raw_out, std::string& error, const std::function<bool()>& cancelled) {
    if (!m_thread.joinable()) {
        return m_file.sha256(raw_out, error, cancelled);
    }
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_finished.wait_for(guard, wait_step, [this] { return m_done; })) {
        if (cancelled && cancelled()) {
            m_stop = true;
            error.clear();
            return false;
        }
    }
    raw_out = m_digest;
    error = m_error;
    return m_ok;
}

}  // namespace upload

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
        m_result = std::async(std::launch::async, [this] {
            Result result;
            result.ok = m_file.sha256(result.digest, result.error, [this] { return m_stop.load(); });
            return result;
        });
    } catch (const std::system_error&) {
        // No thread: wait() reads it.
    }
}

BackgroundDigest::~BackgroundDigest() {
    m_stop = true;
    if (m_result.valid()) {
        m_result.wait();
    }
}

bool BackgroundDigest::wait(std::string& raw_out, std::string& error, const std::function<bool()>& cancelled) {
    if (!m_result.valid()) {
        return m_file.sha256(raw_out, error, cancelled);
    }
    while (m_result.wait_for(wait_step) != std::future_status::ready) {
        if (cancelled && cancelled()) {
            m_stop = true;
            error.clear();
            return false;
        }
    }
    const Result result = m_result.get();
    raw_out = result.digest;
    error = result.error;
    return result.ok;
}

}  // namespace upload

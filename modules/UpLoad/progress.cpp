/*
 * Scales byte counts and passes them to the sink while holding one lock, so reports from several
 * threads go out one at a time. The sink must not call back into the same Progress, or it
 * deadlocks.
 */
#include "progress.h"

#include <algorithm>
#include <climits>

namespace upload {

Progress::Progress(Sink sink) : m_sink(std::move(sink)) {}

int Progress::scale_shift(int64_t total) {
    int shift = 0;
    // Steps of 10 bits: 5 GiB (5368709120) is above INT_MAX, so the shift is 10 and the total is
    // reported as 5242880.
    while ((total >> shift) > INT_MAX) {
        shift += 10;
    }
    return shift;
}

void Progress::start(int64_t total, int64_t done) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_total = total;
    m_shift = scale_shift(total);
    send_now(done);
}

void Progress::update(int64_t done) {
    std::lock_guard<std::mutex> guard(m_lock);
    int percent = m_total > 0 ? static_cast<int>(std::min(done, m_total) * 100 / m_total) : 100;
    if (percent > m_last_percent) {
        send_now(done);
    }
}

void Progress::restart(int64_t done) {
    std::lock_guard<std::mutex> guard(m_lock);
    send_now(done);
}

void Progress::send_now(int64_t done) {
    if (done > m_total) {
        done = m_total;
    }
    m_last_percent = m_total > 0 ? static_cast<int>(done * 100 / m_total) : 100;
    if (m_sink) {
        m_sink(static_cast<int>(m_total >> m_shift), static_cast<int>(done >> m_shift));
    }
}

}  // namespace upload

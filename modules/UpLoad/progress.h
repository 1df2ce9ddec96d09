#pragma once
// Turns byte counts into a bounded number of progress reports (one per whole
// per cent), scaled so that both numbers fit the int of the item interface.
#include <cstdint>
#include <functional>
#include <mutex>

namespace upload {

class Progress {
public:
    using Sink = std::function<void(int total, int done)>;

    explicit Progress(Sink sink);
    // Sets the size and reports the first value (0, or what the server already holds).
    void start(int64_t total, int64_t done);
    // Safe from several threads; reports only when the whole per cent grows.
    void update(int64_t done);
    // The upload starts over from `done` (which may be less than before).
    void restart(int64_t done);

    static int scale_shift(int64_t total);

private:
    void send_now(int64_t done);

    Sink m_sink;
    int64_t m_total = 0;
    int m_shift = 0;
    int m_last_percent = -1;
    std::mutex m_lock;
};

}  // namespace upload

#pragma once
// Makes written bytes durable while the writing goes on. A disk with a write
// cache of its own (a virtual machine's is one) spends a quarter of a long
// encryption's time on the final flush when it gets all the bytes at once;
// flushed in steps on a thread of its own, the final flush finds little left.
// The encryption library flushes its output so, and the course server a file
// it receives.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace share {

class FlushBehind {
public:
    // Small enough that the writes a flush holds up fit in the pipeline's
    // buffers, large enough that a flush's fixed cost is paid rarely.
    static constexpr uint64_t kStep = 16u << 20;

    // `durable`, when given, hears on the flushing thread how many of the first
    // bytes are on the disk for good after each flush that succeeded. The
    // thread is named `thread_name`, as the system shows it per thread.
    FlushBehind(int fd, std::string thread_name, std::function<void(uint64_t bytes)> durable = {})
        : m_fd(fd), m_thread_name(std::move(thread_name)), m_durable(std::move(durable)) {}
    ~FlushBehind();
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;

    // The first `total` bytes of the file are with the disk.
    void written(uint64_t total);
    // Waits for the flush under way; false, with errno set, if any flush
    // failed: its bytes may never reach the disk, and a later flush need not
    // say so again.
    bool finish();

private:
    void run();

    const int m_fd;
    const std::string m_thread_name;
    const std::function<void(uint64_t)> m_durable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_asked = 0;    // steps asked for
    uint64_t m_flushed = 0;  // steps whose flush has begun
    uint64_t m_latest = 0;   // bytes with the disk, as last told
    bool m_stop = false;
    int m_error = 0;
    std::thread m_thread;  // from the first whole step on
};

}  // namespace share

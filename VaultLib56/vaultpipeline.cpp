#include "vaultpipeline.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace uto::vault {

namespace {

constexpr int kBuffers = 4;

struct Slot {
    std::vector<unsigned char> buf;
    uint64_t index = 0;
    size_t len = 0;
};

// A hand-over point between two stages. `finish` lets the taker drain what is
// left; `cancel` makes every waiting and later `take` return at once.
class Channel {
public:
    void put(Slot* slot) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(slot);
        }
        m_cv.notify_one();
    }
    Slot* take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_cancelled || m_finished || !m_queue.empty(); });
        if (m_cancelled || m_queue.empty())
            return nullptr;
        Slot* slot = m_queue.front();
        m_queue.pop_front();
        return slot;
    }
    void finish() { set(m_finished); }
    void cancel() { set(m_cancelled); }

private:
    void set(bool& flag) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            flag = true;
        }
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Slot*> m_queue;
    bool m_finished = false;
    bool m_cancelled = false;
};

class Run {
public:
    explicit Run(const PipelineJob& job) : m_job(job) {}

    bool go(std::string& error);

private:
    void fail(const std::string& why);
    void read_all();
    void write_all();

    const PipelineJob& m_job;
    Channel m_free, m_filled, m_sealed;
    std::mutex m_error_mutex;
    std::string m_error;
};

void Run::fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(m_error_mutex);
        if (m_error.empty())
            m_error = why;
    }
    m_free.cancel();
    m_filled.cancel();
    m_sealed.cancel();
}

void Run::read_all() {
    for (uint64_t i = 0; i < m_job.count; ++i) {
        Slot* slot = m_free.take();
        if (!slot)
            return;
        const size_t len = m_job.in_length(i);
        size_t got = 0;
        if (!m_job.input->read_at(m_job.in_offset(i), slot->buf.data(), len, got))
            return fail(m_job.input->error());
        if (got != len)
            return fail(m_job.short_input_error);
        slot->index = i;
        slot->len = len;
        m_filled.put(slot);
    }
    m_filled.finish();
}

void Run::write_all() {
    while (Slot* slot = m_sealed.take()) {
        if (!m_job.output->write_all(slot->buf.data(), slot->len))
            return fail(m_job.output->error());
        m_free.put(slot);
    }
}

bool Run::go(std::string& error) {
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < kBuffers; ++i) {
        slots.push_back(std::make_unique<Slot>());
        slots.back()->buf.resize(m_job.buffer_size);
        m_free.put(slots.back().get());
    }
    std::thread reader(&Run::read_all, this);
    std::thread writer(&Run::write_all, this);
    uint64_t done = 0;
    while (Slot* slot = m_filled.take()) {
        if (m_job.stop && m_job.stop->load()) {
            fail("stopped before the end");
            break;
        }
        std::string why;
        size_t out_len = 0;
        if (!m_job.transform(slot->index, slot->buf.data(), slot->len, out_len, why)) {
            fail(why);
            break;
        }
        slot->len = out_len;
        m_sealed.put(slot);
        ++done;
        if (m_job.handed_over)
            m_job.handed_over(slot->index);
    }
    m_sealed.finish();
    reader.join();
    writer.join();
    std::lock_guard<std::mutex> lock(m_error_mutex);
    error = m_error;
    if (error.empty() && done != m_job.count)
        error = "internal error: segments missing";
    return error.empty();
}

}  // namespace

bool run_pipeline(const PipelineJob& job, std::string& error) {
    Run run(job);
    return run.go(error);
}

}  // namespace uto::vault

#include "vaultpipeline.h"

#include "vaultthread.h"
#include <sys/mman.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace uto::vault {

namespace {

// Enough for the later stages to go on while the write waits out a flush of
// the disk's cache (see FlushBehind): 8 MiB at 512 KiB segments.
constexpr int kBuffers = 16;
// Buffers start on a page, so that a stage may hand them to the disk as they
// are, and lie together in large pages where the system has them: fewer pages
// for the processor to map and for the disk's transfers to pin.
constexpr size_t kBufferAlign = 4096;
constexpr size_t kLargePage = 2u << 20;

struct FreeMemory {
    void operator()(unsigned char* p) const { std::free(p); }
};

struct Slot {
    unsigned char* base = nullptr;  // kLeadRoom bytes, then the largest segment
    unsigned char* buf = nullptr;   // where this segment begins
    uint64_t index = 0;
    size_t len = 0;
    std::atomic<size_t> pending{0};  // stages not yet done with it
};

// A hand-over point between two stages. `take()` hands out slots first in,
// first out; `take(index)` waits for one particular segment. `finish` lets the
// takers drain what is left; `cancel` makes every waiting and later take
// return at once.
class Channel {
public:
    void put(Slot* slot) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slots.emplace(m_order++, slot);
        }
        m_cv.notify_all();
    }
    Slot* take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_cancelled || m_finished || !m_slots.empty(); });
        if (m_cancelled || m_slots.empty())
            return nullptr;
        return pop(m_slots.begin());
    }
    Slot* take(uint64_t index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto wanted = m_slots.end();
        m_cv.wait(lock, [&] {
            wanted = find(index);
            return m_cancelled || wanted != m_slots.end();
        });
        return m_cancelled ? nullptr : pop(wanted);
    }
    void finish() { set(m_finished); }
    void cancel() { set(m_cancelled); }

private:
    using Slots = std::map<uint64_t, Slot*>;
    Slots::iterator find(uint64_t index) {
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if (it->second->index == index)
                return it;
        }
        return m_slots.end();
    }
    Slot* pop(Slots::iterator it) {
        Slot* slot = it->second;
        m_slots.erase(it);
        return slot;
    }
    void set(bool& flag) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            flag = true;
        }
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    Slots m_slots;  // by arrival
    uint64_t m_order = 0;
    bool m_finished = false;
    bool m_cancelled = false;
};

class Run {
public:
    explicit Run(const PipelineJob& job) : m_job(job) {}

    bool go(std::string& error);

private:
    // The failure at the lowest segment wins, whichever thread meets its own first:
    // a damaged file is always reported at the same place.
    void fail(uint64_t index, const std::string& why);
    uint64_t failed_at() const { return m_failed_at.load(); }
    void read_all();
    void transform_all(int worker);
    void follow_all(size_t stage);
    // Hands a transformed segment to every stage.
    void hand_out(Slot* slot);
    // Gives a buffer back to the reader once every stage is done with it.
    void release(Slot* slot);

    const PipelineJob& m_job;
    Channel m_free, m_filled;
    std::vector<std::unique_ptr<Channel>> m_into;  // into each stage
    std::atomic<uint64_t> m_transformed{0};
    std::atomic<uint64_t> m_done{0};  // segments through every stage
    std::atomic<uint64_t> m_failed_at{std::numeric_limits<uint64_t>::max()};
    std::mutex m_error_mutex;
    std::string m_error;
};

void Run::fail(uint64_t index, const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(m_error_mutex);
        if (index < m_failed_at) {
            m_failed_at = index;
            m_error = why;
        }
    }
    // Segments are handed to the workers in order, so every segment below
    // `index` is already being transformed or still waits in `m_filled`: the
    // workers drain those, and nothing new is read or written.
    m_free.cancel();
    m_filled.finish();
    for (auto& channel : m_into) channel->cancel();
}

void Run::read_all() {
    name_thread("read");
    for (uint64_t i = m_job.first; i < m_job.count; ++i) {
        Slot* slot = m_free.take();
        if (!slot)
            return;
        const size_t len = m_job.in_length(i);
        slot->buf = slot->base + (m_job.lead ? m_job.lead(i) % kLeadRoom : 0);
        size_t got = 0;
        if (!m_job.input->read_at(m_job.in_offset(i), slot->buf, len, got))
            return fail(i, m_job.input->error());
        if (got != len)
            return fail(i, m_job.short_input_error);
        slot->index = i;
        slot->len = len;
        m_filled.put(slot);
    }
    m_filled.finish();
}

void Run::transform_all(int worker) {
    if (worker > 0)
        name_thread("transform" + std::to_string(worker));
    while (Slot* slot = m_filled.take()) {
        if (slot->index >= failed_at())
            continue;
        if (m_job.stop && m_job.stop->load())
            return fail(0, "stopped before the end");
        std::string why;
        size_t out_len = 0;
        if (!m_job.transform(worker, slot->index, slot->buf, slot->len, out_len, why)) {
            fail(slot->index, why);
            continue;
        }
        slot->len = out_len;
        const uint64_t done = ++m_transformed;
        // Reported before the hand-over: while the report runs, the stages wait
        // for this segment.
        if (worker == 0 && m_job.progress)
            m_job.progress(done);
        hand_out(slot);
    }
}

void Run::follow_all(size_t stage) {
    name_thread(stage < m_job.stage_names.size() ? m_job.stage_names[stage]
                                                 : "stage" + std::to_string(stage));
    for (uint64_t i = m_job.first; i < m_job.count; ++i) {
        Slot* slot = m_into[stage]->take(i);
        if (!slot)
            return;
        std::string why;
        if (!m_job.stages[stage](i, slot->buf, slot->len, why))
            return fail(i, why);
        release(slot);
    }
}

void Run::hand_out(Slot* slot) {
    slot->pending = m_into.size();
    if (m_into.empty())
        return release(slot);
    for (auto& channel : m_into) channel->put(slot);
}

void Run::release(Slot* slot) {
    if (m_into.empty() || --slot->pending == 0) {
        m_free.put(slot);
        ++m_done;
    }
}

bool Run::go(std::string& error) {
    const size_t size = (kLeadRoom + m_job.buffer_size + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
    // Whole large pages: a buffer partly in small ones costs as much as if all were.
    const size_t arena_size = (size * kBuffers + kLargePage - 1) / kLargePage * kLargePage;
    void* memory = nullptr;
    if (::posix_memalign(&memory, kLargePage, arena_size) != 0) {
        error = "out of memory";
        return false;
    }
    std::unique_ptr<unsigned char, FreeMemory> arena(static_cast<unsigned char*>(memory));
#if defined(MADV_HUGEPAGE)
    ::madvise(memory, arena_size, MADV_HUGEPAGE);
#endif
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < kBuffers; ++i) {
        slots.push_back(std::make_unique<Slot>());
        slots.back()->base = arena.get() + i * size;
        m_free.put(slots.back().get());
    }
    for (size_t stage = 0; stage < m_job.stages.size(); ++stage)
        m_into.push_back(std::make_unique<Channel>());
    std::vector<std::thread> threads;
    threads.emplace_back(&Run::read_all, this);
    for (size_t stage = 0; stage < m_job.stages.size(); ++stage)
        threads.emplace_back(&Run::follow_all, this, stage);
    for (int worker = 1; worker < kWorkers; ++worker) threads.emplace_back(&Run::transform_all, this, worker);
    transform_all(0);
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(m_error_mutex);
    error = m_error;
    if (error.empty() && m_done != m_job.count - m_job.first)
        error = "internal error: segments missing";
    return error.empty();
}

}  // namespace

bool run_pipeline(const PipelineJob& job, std::string& error) {
    Run run(job);
    return run.go(error);
}

Stage write_stage(File& output, std::function<size_t(uint64_t index)> lead) {
    return [&output, lead](uint64_t index, unsigned char* buf, size_t len, std::string& why) {
        if (output.write_all(buf, len, lead ? lead(index) % kLeadRoom : 0))
            return true;
        why = output.error();
        return false;
    };
}

}  // namespace uto::vault

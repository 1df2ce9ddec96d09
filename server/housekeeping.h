#pragma once
// Removes unfinished uploads that have received nothing for a long time, at
// intervals on a thread of its own, until stopped.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include "fileserver.h"

namespace utoserver {

class Housekeeping {
public:
    Housekeeping(FileServer& files, int64_t max_age_seconds);
    ~Housekeeping();
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;

    // One round now, on the caller's thread.
    void run_once();
    void start();
    void stop();

private:
    void loop();

    FileServer& m_files;
    const int64_t m_max_age;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace utoserver

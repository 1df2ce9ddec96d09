/*
 * Spaces out repeated attempts, sleeping in 50 ms slices so that a cancellation is noticed
 * quickly, and decides which replies deserve another attempt.
 */
#include "retry.h"

#include <chrono>
#include <thread>

namespace upload {

bool back_off(int attempt, const std::function<bool()>& cancelled) {
    using namespace std::chrono;
    auto until = steady_clock::now() + milliseconds(500 << attempt);
    while (steady_clock::now() < until) {
        if (cancelled && cancelled()) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return !(cancelled && cancelled());
}

bool transient(bool transferred, bool aborted, long status) {
    if (aborted) {
        return false;
    }
    // 408 is a request timeout and 429 means too many requests; other 4xx replies would fail the
    // same way again.
    return !transferred || status >= 500 || status == 408 || status == 429;
}

}  // namespace upload

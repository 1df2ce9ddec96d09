#pragma once
// Waiting between attempts of a transient failure.
#include <functional>

namespace upload {

// How many times a request is tried before its failure is final.
constexpr int max_attempts = 4;

// Sleeps the back-off of attempt `attempt` (0.5 s, 1 s, 2 s, ...), waking early
// when `cancelled` turns true. Returns false when cancelled.
bool back_off(int attempt, const std::function<bool()>& cancelled);

// A reply worth trying again: no complete HTTP exchange, or a server-side error.
bool transient(bool transferred, bool aborted, long status);

}  // namespace upload

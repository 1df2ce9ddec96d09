#pragma once
// Bounds on what one request may carry or ask for.
#include <cstddef>
#include <cstdint>

namespace utoserver {

// JSON operations are small; only the file server takes large bodies.
constexpr size_t kMaxRequestBody = size_t(16) << 20;
// The body of a refused request is read and dropped up to this size, so the
// connection can carry the next request; a longer one ends the connection.
constexpr size_t kMaxDroppedBody = size_t(64) << 10;
// Nesting of a JSON body; the program's bodies are a few levels deep.
constexpr int kMaxJsonDepth = 64;
// Levels of the catalogue below the top; the program uses five.
constexpr int kMaxTreeDepth = 32;
// The largest file a record or an upload may declare: 1 TiB.
constexpr int64_t kMaxFileBytes = int64_t(1) << 40;
// A connection whose peer sends nothing (or takes nothing of a reply) for this
// long is given up, by the HTTP library and by the server's own byte paths.
constexpr int kReadTimeoutSeconds = 5;
constexpr int kWriteTimeoutSeconds = 5;

}  // namespace utoserver

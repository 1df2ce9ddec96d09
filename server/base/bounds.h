#pragma once
// Bounds on what one request may carry or ask for, and on how long it may take
// to say it: every limit of the server's front door in one place. Each is
// checked before memory or a thread is spent on what it bounds
// (docs/deploy.md, "Security", lists them for operators).
#include <cstddef>
#include <cstdint>

namespace utoserver {

// The request line and all header fields together; a longer head is 431.
constexpr size_t kMaxHeadBytes = size_t(16) << 10;
// Header fields of one request; more is 431.
constexpr size_t kMaxHeaderFields = 100;
// From the first byte of a request to the end of its head.
constexpr int kHeadSeconds = 10;
// A connection that starts no request for this long is closed.
constexpr int kIdleSeconds = 10;
// A body that brings no byte for this long ends its request (and connection);
// a reply the peer takes no byte of for this long ends the connection.
constexpr int kBodyStallSeconds = 10;
constexpr int kReplyStallSeconds = 10;

// A JSON operation's body. The operations that carry many records at once
// (a catalogue's nodes, a section's files) take more, only with a valid token.
constexpr size_t kMaxJsonBody = size_t(1) << 20;
constexpr size_t kMaxBulkJsonBody = size_t(16) << 20;
// Values (objects, arrays, members, elements) in a JSON body, counted on its
// text before a tree is built: a parsed value costs about a hundred bytes
// however short its text.
constexpr size_t kMaxJsonValues = 20000;
constexpr size_t kMaxBulkJsonValues = 400000;
// Nesting of a JSON body; the program's bodies are a few levels deep.
constexpr int kMaxJsonDepth = 64;
// Levels of the catalogue below the top; the program uses five.
constexpr int kMaxTreeDepth = 32;

// The body of a refused request is read and dropped up to this size, so the
// connection can carry the next request; a longer one ends the connection.
constexpr size_t kMaxDroppedBody = size_t(64) << 10;
// The largest file a record or an upload may declare: 1 TiB.
constexpr int64_t kMaxFileBytes = int64_t(1) << 40;

// Open connections at once; past it new ones are closed as they come. Each
// waiting connection costs its buffer (at most a head) and a timer.
constexpr size_t kMaxConnections = 8192;
// Connections the kernel may hold for the server before it accepts them.
constexpr int kListenBacklog = 1024;

}  // namespace utoserver

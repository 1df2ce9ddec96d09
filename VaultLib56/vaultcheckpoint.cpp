/*
 * Turns checkpoints into one line of text and back, and decides when one may go out. The digest
 * stages report through digested() and the flush through durable(), in either order and from their
 * own threads. What they report is merged under the mutex, and emit_locked() then sends the latest
 * point that has both digest states and whose bytes are on the disk.
 */
#include "vaultcheckpoint.h"

#include "vaultdigest.h"
#include "share/flushbehind.h"
#include "vaulttemp.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace uto::vault {

namespace {

const char kHead[] = "uto-checkpoint 1";

bool is_hex(const std::string& text, size_t size) {
    return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string Checkpoint::encode() const {
    return std::string(kHead) + " tag=" + tag + " header=" + header_digest +
           " segments=" + std::to_string(segments) + " md5=" + md5 + " sha256=" + sha256;
}

bool Checkpoint::decode(const std::string& text, Checkpoint& checkpoint) {
    // sizeof counts the closing NUL, hence the - 1. A head such as "uto-checkpoint 12" gets past
    // this test, but its left-over "2" is a word without a value and is refused below.
    if (text.size() > 1024 || text.compare(0, sizeof kHead - 1, kHead) != 0)
        return false;
    std::istringstream words(text.substr(sizeof kHead - 1));
    Checkpoint found;
    std::string word, segments;
    int seen = 0;
    while (words >> word) {
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals),
                          value = equals == std::string::npos ? "" : word.substr(equals + 1);
        std::string* field = name == "tag"        ? &found.tag
                             : name == "header"   ? &found.header_digest
                             : name == "segments" ? &segments
                             : name == "md5"      ? &found.md5
                             : name == "sha256"   ? &found.sha256
                                                  : nullptr;
        // A name that comes twice finds its field already filled and is refused, so five accepted
        // words mean that all five fields are there.
        if (!field || !field->empty() || value.empty())
            return false;
        *field = value;
        ++seen;
    }
    if (seen != 5 || !is_hex(found.tag, kTempRandomSize) || !is_hex(found.header_digest, 2 * kDigestSize) ||
        segments.size() > 10 || segments.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // At most ten digits are left by now, so stoull can neither overflow nor throw.
    found.segments = std::stoull(segments);
    share::DigestState md5(share::DigestState::kMd5), sha256(share::DigestState::kSha256);
    // One segment count stands for both digests, so both states must have taken in the same number
    // of bytes.
    if (!md5.resume(found.md5) || !sha256.resume(found.sha256) || md5.bytes() != sha256.bytes())
        return false;
    checkpoint = found;
    return true;
}

// `header` is kept by reference and must outlive the tracker. m_every is at least 1 even when a
// segment is larger than kStep, since wanted() divides by it.
CheckpointTracker::CheckpointTracker(const Header& header, std::string tag, Emit emit)
    : m_header(header),
      m_tag(std::move(tag)),
      m_header_digest(hex_of(header.digest.data(), header.digest.size())),
      m_emit(std::move(emit)),
      // About one for each step the flush makes durable.
      m_every(std::max<uint64_t>(1, share::FlushBehind::kStep / header.segment_size)),
      m_count(header.segment_count()) {}

void CheckpointTracker::digested(share::DigestState::Kind kind, uint64_t segments,
                                 const share::DigestState& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A late report for a point already passed would only leave a stale entry behind. m_any tells
    // "nothing sent yet" from "sent at segment 0".
    if (m_any && segments <= m_emitted)
        return;
    Checkpoint& point = m_points[segments];
    (kind == share::DigestState::kMd5 ? point.md5 : point.sha256) = state.text();
    emit_locked();
}

void CheckpointTracker::durable(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_durable = std::max(m_durable, bytes);
    emit_locked();
}

void CheckpointTracker::reached(uint64_t segments, const share::DigestState& md5,
                                const share::DigestState& sha256) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Raising m_durable to the point's own offset lets emit_locked() send it without waiting for a
    // flush.
    m_durable = std::max(m_durable, m_header.segment_offset(segments));
    Checkpoint& point = m_points[segments];
    point.md5 = md5.text();
    point.sha256 = sha256.text();
    emit_locked();
}

// Call with m_mutex held. If points 10 and 20 are whole, 30 lacks a digest and 20 segments are on
// the disk, 20 goes out, 10 and 20 are dropped and 30 waits.
void CheckpointTracker::emit_locked() {
    // The latest point that is whole and on the disk; those before it are never wanted again.
    auto best = m_points.end();
    for (auto it = m_points.begin(); it != m_points.end(); ++it) {
        if (!it->second.md5.empty() && !it->second.sha256.empty() &&
            m_header.segment_offset(it->first) <= m_durable)
            best = it;
    }
    if (best == m_points.end())
        return;
    Checkpoint point = best->second;
    point.tag = m_tag;
    point.header_digest = m_header_digest;
    point.segments = best->first;
    m_points.erase(m_points.begin(), std::next(best));
    m_emitted = point.segments;
    m_any = true;
    // Called under the lock, so that checkpoints leave in order; the callback must not call back
    // into the tracker, or it deadlocks.
    m_emit(point.encode());
}

}  // namespace uto::vault

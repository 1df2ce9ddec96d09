#pragma once
// Where an encryption stands, so that a run cut off (killed, stopped, the
// power gone) goes on from there instead of from the start. A checkpoint names
// the unfinished output's temporary file and its header, says how many
// segments are on the disk for good, and carries the digests' states of the
// bytes before them: the run that goes on neither encrypts those segments
// again nor reads them to digest them. It holds nothing secret (no key, no
// original byte), so whoever keeps it may keep it in clear.
#include "vaultformat.h"
#include "share/digeststate.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace uto::vault {

struct Checkpoint {
    std::string tag;            // of the temporary file's name (File::tag)
    std::string header_digest;  // hex of the header's digest
    uint64_t segments = 0;      // segments 0 … segments-1 are on the disk
    std::string md5, sha256;    // digest states of the file's bytes before them

    std::string encode() const;
    // False when `text` is not a checkpoint this version wrote.
    static bool decode(const std::string& text, Checkpoint& checkpoint);
};

// Puts checkpoints together from the threads that each know a part: the
// digest stages (their states after a segment) and the flush (how much is on
// the disk for good). A checkpoint goes out once both states of a point and
// its bytes' durability are known, each later than the one before.
class CheckpointTracker {
public:
    using Emit = std::function<void(const std::string& checkpoint)>;
    CheckpointTracker(const Header& header, std::string tag, Emit emit);

    // Whether a digest stage should report its state after `segments` segments.
    bool wanted(uint64_t segments) const { return segments % m_every == 0 && segments < m_count; }
    void digested(share::DigestState::Kind kind, uint64_t segments, const share::DigestState& state);
    // The first `bytes` of the file are on the disk for good.
    void durable(uint64_t bytes);
    // A point whose bytes are known to be on the disk already.
    void reached(uint64_t segments, const share::DigestState& md5, const share::DigestState& sha256);

private:
    void emit_locked();

    const Header& m_header;
    const std::string m_tag;
    const std::string m_header_digest;
    const Emit m_emit;
    const uint64_t m_every;
    const uint64_t m_count;
    std::mutex m_mutex;
    std::map<uint64_t, Checkpoint> m_points;  // by segments, not yet emitted
    uint64_t m_durable = 0;
    uint64_t m_emitted = 0;
    bool m_any = false;
};

}  // namespace uto::vault

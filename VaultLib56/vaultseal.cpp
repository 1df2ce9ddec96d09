#include "vaultseal.h"

#include "vaultcheckpoint.h"
#include "vaultcipher.h"
#include "vaultdigest.h"
#include "vaultformat.h"
#include "vaultpipeline.h"

#include <openssl/crypto.h>

#include <memory>
#include <vector>

namespace uto::vault {

namespace {

using share::DigestState;

// What a run of one output works with, whether it starts afresh or goes on.
struct Output {
    Header header;
    Ciphers ciphers;
    File file;
    DigestState md5{DigestState::kMd5}, sha256{DigestState::kSha256};
    uint64_t first = 0;  // the first segment this run writes
    std::unique_ptr<CheckpointTracker> checkpoints;

    // Checkpoints from here on, when the job wants them; before the first write.
    void track(const SealJob& job) {
        if (!job.checkpoint)
            return;
        checkpoints = std::make_unique<CheckpointTracker>(header, file.tag(), job.checkpoint);
        CheckpointTracker* tracker = checkpoints.get();
        file.on_durable([tracker](uint64_t bytes) { tracker->durable(bytes); });
    }
};

bool read_header(File& file, Header& header) {
    std::vector<unsigned char> bytes(kFixedHeaderSize);
    size_t got = 0;
    uint64_t size = 0;
    std::string why;
    if (!file.read_at(0, bytes.data(), bytes.size(), got) ||
        !header_size_from_prefix(bytes.data(), got, size, why))
        return false;
    bytes.resize(size);
    if (!file.read_at(kFixedHeaderSize, bytes.data() + kFixedHeaderSize, size - kFixedHeaderSize, got))
        return false;
    bytes.resize(kFixedHeaderSize + got);
    return decode(bytes, header, why);
}

// Reads segment `i` into `sealed` and checks it (in `scratch`): false when it is
// not all on the disk or does not verify (never written, torn, lost with the
// page cache).
bool segment_verifies(Output& out, uint64_t i, std::vector<unsigned char>& sealed,
                      std::vector<unsigned char>& scratch) {
    const size_t len = out.header.plain_length(i) + kTagSize;
    size_t got = 0;
    if (!out.file.read_at(out.header.segment_offset(i), sealed.data(), len, got) || got != len)
        return false;
    std::copy(sealed.begin(), sealed.begin() + len, scratch.begin());
    const bool ok = out.ciphers[0]->open(i, scratch.data(), len);
    OPENSSL_cleanse(scratch.data(), len);
    return ok;
}

// Whether the checkpoint's segments are there (its last one verifies), and
// the first segment after them that is not: the digests go over those between.
bool verified_end(Output& out, uint64_t from, uint64_t& end) {
    const Header& header = out.header;
    std::vector<unsigned char> sealed(header.segment_size + kTagSize), scratch(sealed.size());
    // A file cut back before its checkpoint (changed by hand; a flush never loses
    // them) would keep bytes nobody checked.
    if (from > 0 && !segment_verifies(out, from - 1, sealed, scratch))
        return false;
    for (end = from; end < header.segment_count() && segment_verifies(out, end, sealed, scratch); ++end) {
        const size_t len = header.plain_length(end) + kTagSize;
        out.md5.update(sealed.data(), len);
        out.sha256.update(sealed.data(), len);
    }
    return true;
}

// Takes up the output an earlier run left at `checkpoint`; false when it
// cannot be (the caller starts afresh), with nothing changed on the disk.
bool take_up(const SealJob& job, Output& out) {
    Checkpoint checkpoint;
    if (!Checkpoint::decode(job.resume_from, checkpoint) ||
        !out.file.open_partial(job.out_path, checkpoint.tag))
        return false;
    Header& header = out.header;
    Keys keys;
    std::string why;
    const bool same = read_header(out.file, header) &&
                      hex_of(header.digest.data(), header.digest.size()) == checkpoint.header_digest &&
                      header.generation == job.generation && header.plain_size == job.size &&
                      header.metadata == job.metadata && checkpoint.segments <= header.segment_count() &&
                      derive_keys(job.key, header, keys) &&
                      CRYPTO_memcmp(keys.check.data(), header.key_check.data(), kKeyCheckSize) == 0 &&
                      out.md5.resume(checkpoint.md5) && out.sha256.resume(checkpoint.sha256) &&
                      out.md5.bytes() == header.segment_offset(checkpoint.segments) &&
                      make_run_ciphers(header, keys, kWorkers, out.ciphers, why);
    OPENSSL_cleanse(keys.aes.data(), keys.aes.size());
    if (!same || !verified_end(out, checkpoint.segments, out.first))
        return false;
    const uint64_t kept =
        out.first == header.segment_count() ? header.file_size() : header.segment_offset(out.first);
    // What is kept is durable before a checkpoint says so; the rest is cut off.
    out.track(job);
    if (!out.file.cut(kept) || !out.file.reserve(header.file_size()) || !out.file.sync())
        return false;
    if (out.checkpoints)
        out.checkpoints->reached(out.first, out.md5, out.sha256);
    return true;
}

// A new output: fresh salt and nonce prefix, the header written first.
bool start_afresh(const SealJob& job, Output& out, std::string& error) {
    Header& header = out.header;
    header.generation = static_cast<uint8_t>(job.generation);
    header.plain_size = job.size;
    header.metadata = job.metadata;
    Keys keys;
    if (!randomize(header) || !derive_keys(job.key, header, keys)) {
        error = "the cryptographic library failed to set up the keys";
        return false;
    }
    header.key_check = keys.check;
    const std::vector<unsigned char> head = encode(header);  // also fixes the digest
    if (!make_run_ciphers(header, keys, kWorkers, out.ciphers, error))
        return false;
    if (!out.file.create_beside(job.out_path)) {
        error = out.file.error();
        return false;
    }
    out.track(job);
    if (job.resumed)
        job.resumed(0, header.file_size(), out.file.path(), std::string());
    if (!out.file.reserve(header.file_size()) || !out.file.write_all(head.data(), head.size())) {
        error = out.file.error();
        return false;
    }
    out.md5.update(head.data(), head.size());
    out.sha256.update(head.data(), head.size());
    if (job.output)
        job.output(head.data(), head.size(), header.file_size());
    // Nothing is kept from a run cut off before its first step, but its header
    // tells a later run which file to go on with.
    if (out.checkpoints)
        out.checkpoints->reached(0, out.md5, out.sha256);
    return true;
}

bool seal_into(const SealJob& job, Output& out, Sealed& sealed, std::string& error) {
    const Header& header = out.header;
    const uint64_t total = header.file_size();
    CheckpointTracker* tracker = out.checkpoints.get();
    PipelineJob pipe;
    pipe.input = job.input;
    pipe.first = out.first;
    pipe.count = header.segment_count();
    pipe.buffer_size = header.segment_size + kTagSize;
    pipe.in_offset = [&](uint64_t i) { return i * header.segment_size; };
    pipe.in_length = [&](uint64_t i) { return header.plain_length(i); };
    pipe.short_input_error = "the input file got shorter while it was being read";
    pipe.lead = [&](uint64_t i) { return header.segment_offset(i) % kLeadRoom; };
    pipe.transform = [&](int worker, uint64_t i, unsigned char* buf, size_t len, size_t& out_len,
                         std::string& why) {
        out_len = len + kTagSize;
        if (out.ciphers[worker]->seal(i, buf, len))
            return true;
        why = "the cryptographic library failed to encrypt";
        return false;
    };
    pipe.progress = [&](uint64_t done) {
        const uint64_t current = header.segment_offset(out.first + done);
        if (job.progress && current < total)
            job.progress(current, total);
    };
    pipe.stop = job.stop;
    // The MD5 is the slowest step and cannot be split: it has a thread to
    // itself, and the SHA-256 and the write (which mostly waits for the disk)
    // go beside it on their own.
    pipe.stages.emplace_back([&](uint64_t i, const unsigned char* buf, size_t len, std::string&) {
        out.md5.update(buf, len);
        if (tracker && tracker->wanted(i + 1))
            tracker->digested(DigestState::kMd5, i + 1, out.md5);
        return true;
    });
    pipe.stages.emplace_back([&](uint64_t i, const unsigned char* buf, size_t len, std::string&) {
        out.sha256.update(buf, len);
        if (tracker && tracker->wanted(i + 1))
            tracker->digested(DigestState::kSha256, i + 1, out.sha256);
        // Whoever takes the output is held up neither by the disk nor by the slow MD5.
        if (job.output)
            job.output(buf, len, total);
        return true;
    });
    pipe.stages.push_back(write_stage(out.file, pipe.lead));
    pipe.stage_names = {"md5", job.output ? "sha256+output" : "sha256", "write"};

    if (out.first < pipe.count && !run_pipeline(pipe, error))
        return false;
    // A source that changed under the run gives a file that matches neither state.
    uint64_t size_now = job.size;
    if (!job.input->size(size_now) || size_now != job.size) {
        error = size_now < job.size ? "the input file got shorter while it was being read"
                                    : "the input file grew while it was being read";
        return false;
    }
    sealed.md5 = out.md5.hex();
    sealed.sha256 = out.sha256.hex();
    // What was handed on is the whole file now: its taker need not wait for the disk's flush.
    if (job.output && job.output_done)
        job.output_done(sealed.sha256);
    return true;
}

}  // namespace

bool seal_file(const SealJob& job, Sealed& sealed, std::string& error) {
    sealed = Sealed();
    {
        Header size_only;
        size_only.plain_size = job.size;
        if (size_only.segment_count() > (uint64_t(1) << 32)) {
            error = "the input file is too large";
            return false;
        }
    }
    // A reader refuses a larger header: the file would be written, but never opened.
    if (job.metadata.size() > kMaxMetadataSize) {
        error = "bad configuration: the header's metadata takes " + std::to_string(job.metadata.size()) +
                " bytes, more than " + std::to_string(kMaxMetadataSize);
        return false;
    }
    // The flush goes on beside the writes: the MD5 outlasts them anyway.
    auto output = [&job] {
        auto out = std::make_unique<Output>();
        out->file.keep_cached(job.keep_cached);
        out->file.flush_while_writing(true);
        return out;
    };
    std::unique_ptr<Output> out = output();
    bool ok = false;
    if (!job.resume_from.empty() && take_up(job, *out)) {
        if (job.resumed) {
            const Header& header = out->header;
            const uint64_t kept =
                out->first == header.segment_count() ? header.file_size() : header.segment_offset(out->first);
            job.resumed(kept, header.file_size(), out->file.path(), out->sha256.text());
        }
        ok = true;
    } else {
        // What the earlier run left goes with the clean-up of the new file's folder.
        out = output();
        ok = start_afresh(job, *out, error);
    }
    ok = ok && seal_into(job, *out, sealed, error);
    if (ok && !out->file.commit()) {
        ok = false;
        error = out->file.error();
    }
    if (!ok) {
        const bool stopped = job.stop && job.stop->load();
        if (stopped && job.checkpoint)
            out->file.keep();
        else
            out->file.discard();
        sealed = Sealed();
    }
    sealed.size = out->header.file_size();
    return ok;
}

}  // namespace uto::vault

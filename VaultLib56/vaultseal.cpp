#include "vaultseal.h"

#include "vaultcipher.h"
#include "vaultdigest.h"
#include "vaultformat.h"
#include "vaultpipeline.h"

#include <openssl/evp.h>

namespace uto::vault {

namespace {

bool seal_into(const SealJob& job, const Header& header, const std::vector<unsigned char>& head,
               const Ciphers& ciphers, File& output, Sealed& sealed, std::string& error) {
    const uint64_t total = header.file_size();
    Digest md5(EVP_md5()), sha256(EVP_sha256());
    PipelineJob pipe;
    pipe.input = job.input;
    pipe.count = header.segment_count();
    pipe.buffer_size = header.segment_size + kTagSize;
    pipe.in_offset = [&](uint64_t i) { return i * header.segment_size; };
    pipe.in_length = [&](uint64_t i) { return header.plain_length(i); };
    pipe.short_input_error = "the input file got shorter while it was being read";
    pipe.lead = [&](uint64_t i) { return header.segment_offset(i) % kLeadRoom; };
    pipe.transform = [&](int worker, uint64_t i, unsigned char* buf, size_t len, size_t& out_len,
                         std::string& why) {
        out_len = len + kTagSize;
        if (ciphers[worker]->seal(i, buf, len))
            return true;
        why = "the cryptographic library failed to encrypt";
        return false;
    };
    pipe.progress = [&](uint64_t done) {
        const uint64_t current = header.segment_offset(done);
        if (job.progress && current < total)
            job.progress(current, total);
    };
    pipe.stop = job.stop;
    // The MD5 is the slowest step and cannot be split: it has a thread to
    // itself, and the SHA-256 and the write (which mostly waits for the disk)
    // go beside it on their own.
    pipe.stages.emplace_back([&](uint64_t, const unsigned char* buf, size_t len, std::string&) {
        md5.update(buf, len);
        return true;
    });
    pipe.stages.emplace_back([&](uint64_t, const unsigned char* buf, size_t len, std::string&) {
        sha256.update(buf, len);
        // Whoever takes the output is held up neither by the disk nor by the slow MD5.
        if (job.output)
            job.output(buf, len, total);
        return true;
    });
    pipe.stages.push_back(write_stage(output, pipe.lead));
    pipe.stage_names = {"md5", job.output ? "sha256+output" : "sha256", "write"};

    if (!output.reserve(total) || !output.write_all(head.data(), head.size())) {
        error = output.error();
        return false;
    }
    md5.update(head.data(), head.size());
    sha256.update(head.data(), head.size());
    if (job.output)
        job.output(head.data(), head.size(), total);
    if (!run_pipeline(pipe, error))
        return false;
    // A source that changed under the run gives a file that matches neither state.
    uint64_t size_now = job.size;
    if (!job.input->size(size_now) || size_now != job.size) {
        error = size_now < job.size ? "the input file got shorter while it was being read"
                                    : "the input file grew while it was being read";
        return false;
    }
    sealed.md5 = md5.finish();
    sealed.sha256 = sha256.finish();
    if (sealed.md5.empty() || sealed.sha256.empty()) {
        error = "the cryptographic library failed to compute the file's digests";
        return false;
    }
    // What was handed on is the whole file now: its taker need not wait for the disk's flush.
    if (job.output && job.output_done)
        job.output_done(sealed.sha256);
    return true;
}

}  // namespace

bool seal_file(const SealJob& job, Sealed& sealed, std::string& error) {
    sealed = Sealed();
    Header header;
    header.generation = static_cast<uint8_t>(job.generation);
    header.plain_size = job.size;
    header.metadata = job.metadata;
    if (header.segment_count() > (uint64_t(1) << 32)) {
        error = "the input file is too large";
        return false;
    }
    // A reader refuses a larger header: the file would be written, but never opened.
    if (header.metadata.size() > kMaxMetadataSize) {
        error = "bad configuration: the header's metadata takes " + std::to_string(header.metadata.size()) +
                " bytes, more than " + std::to_string(kMaxMetadataSize);
        return false;
    }
    Keys keys;
    if (!randomize(header) || !derive_keys(job.key, header, keys)) {
        error = "the cryptographic library failed to set up the keys";
        return false;
    }
    header.key_check = keys.check;
    const std::vector<unsigned char> head = encode(header);  // also fixes the digest
    Ciphers ciphers;
    if (!make_run_ciphers(header, keys, kWorkers, ciphers, error))
        return false;

    File output;
    output.keep_cached(job.keep_cached);
    // The MD5 outlasts the writes: the flush can go on beside it.
    output.flush_while_writing(true);
    if (!output.create_beside(job.out_path)) {
        error = output.error();
        return false;
    }
    bool ok = seal_into(job, header, head, ciphers, output, sealed, error);
    if (ok && !output.commit()) {
        ok = false;
        error = output.error();
    }
    if (!ok) {
        output.discard();
        sealed = Sealed();
    }
    sealed.size = header.file_size();
    return ok;
}

}  // namespace uto::vault

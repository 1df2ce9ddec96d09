/*
 * Decrypts a whole protected file into a temporary one beside the target, which takes the final
 * name only after every segment has verified. The header and key are checked before any output is
 * created.
 */
#include "vaultreader.h"

#include "vaultcipher.h"
#include "vaultopen.h"
#include "vaultpipeline.h"

namespace uto {

using namespace vault;

bool decrypt_vault_file(const std::string& in_path, const std::string& out_path, const std::string& key,
                        std::string& error, const VaultProgress& progress) {
    FileSource input;
    Header header;
    Keys keys;
    if (!input.open(in_path, error) || !load_header(input, header, error) ||
        !check_file(input, header, key, keys, error))
        return false;
    if (same_file(in_path, out_path)) {
        error = "the output would overwrite the input";
        return false;
    }
    Ciphers ciphers;
    if (!make_run_ciphers(header, keys, kWorkers, ciphers, error))
        return false;
    File output;
    if (!output.create_beside(out_path)) {
        error = output.error();
        return false;
    }
    PipelineJob job;
    job.input = &input.file();
    job.count = header.segment_count();
    // Room for a full segment with its tag, the longest read `in_length` asks for.
    job.buffer_size = header.segment_size + kTagSize;
    job.in_offset = [&](uint64_t i) { return header.segment_offset(i); };
    job.in_length = [&](uint64_t i) { return header.plain_length(i) + kTagSize; };
    job.short_input_error = "the protected file got shorter while it was being read";
    // The segment's place in the output, modulo kLeadRoom; the write stage is given the same
    // function.
    job.lead = [&](uint64_t i) { return i * header.segment_size % kLeadRoom; };
    job.transform = [&](int worker, uint64_t i, unsigned char* buf, size_t len, size_t& out_len,
                        std::string& why) {
        out_len = len - kTagSize;
        // Each worker uses its own cipher, because a context holds the state of the segment in
        // progress.
        if (ciphers[worker]->open(i, buf, len))
            return true;
        why = segment_error(i, header.segment_count());
        return false;
    };
    job.stages.push_back(write_stage(output, job.lead));
    job.stage_names = {"write"};
    job.progress = [&](uint64_t done) {
        // The last segment may be short: with 2500 bytes in segments of 1000, three done would
        // give 3000, capped to 2500.
        if (progress)
            progress(std::min(header.plain_size, done * header.segment_size), header.plain_size);
    };
    bool ok = output.reserve(header.plain_size) && run_pipeline(job, error);
    // A failed reserve skips the pipeline and leaves its reason in `output`.
    if (!ok && error.empty())
        error = output.error();
    if (ok && !output.commit()) {
        ok = false;
        error = output.error();
    }
    if (!ok)
        output.discard();
    return ok;
}

}  // namespace uto

#pragma once
// The encryption library: turns one video file into a protected file.
// One object per run; see docs/protected-file-format.md for the output.
#include "vaultexport.h"

#include <QtGlobal>
#include <string>

namespace uto {

class VAULT_EXPORT VaultLib {
public:
    VaultLib();
    ~VaultLib();
    VaultLib(const VaultLib&) = delete;
    VaultLib& operator=(const VaultLib&) = delete;

    // The whole configuration of one video, as JSON text (UTF-8). Besides the
    // video's members, "keep_output_cached": true leaves the written file in the
    // page cache for whoever reads it next (an upload); by default it is dropped
    // from there as it reaches the disk. "stream_output": true hands every byte
    // written to on_output as well. "checkpoints": true reports where the run
    // stands to on_checkpoint, and a stopped run leaves its unfinished file for
    // a later run; "resume_from": a checkpoint text of an earlier run of the
    // same output makes the run go on from there where it can (on_resumed).
    void init_json(const std::string& json);
    // First-generation file; the key comes from the configuration member "legacy_key".
    bool start();
    // Second-generation file, keyed by the content key text.
    bool start_uto6(const char* key);
    // Safe from any thread; the running start ends within one segment and returns false.
    // A stop that arrives before the start makes the start fail at once.
    void stop();
    // Why the last run failed, in plain words (UTF-8).
    std::string error();

    // Called on the thread that runs the start: `current` rises towards `total`
    // (bytes of the protected file); the last call, with `current == total`, comes
    // only once the file is complete under its final name. `code` is 0 while
    // working and 1 on that last call.
    virtual void on_progress(int code, qint64 current, qint64 total);

    // With "stream_output": true, every byte of the protected file in file order
    // as it is made (before the disk has it), the header first, with the file's
    // final size: so that the file can be sent on while it is being made. Called
    // from one thread at a time, not always the one that runs the start; the run
    // waits while this runs, so a slow taker slows it down, and a stop takes
    // effect only once this returns. Bytes handed here are not yet known to be
    // good: on_output_complete says when they are.
    virtual void on_output(const unsigned char* data, qint64 length, qint64 total);
    // With "stream_output": true, once the bytes handed to on_output are the whole
    // protected file and known to be good (the source did not change under the
    // run), with its SHA-256 in lower-case hex; called on the thread that runs the
    // start, before the file on disk is flushed and given its final name, so that
    // a taker can finish while the disk catches up. The start can still fail
    // after this, for the file on disk only.
    virtual void on_output_complete(const std::string& sha256_hex);

    // With "checkpoints": true, each time more of the file is on the disk for
    // good: a text that lets a later run go on from there ("resume_from"). It
    // holds no secret. From any of the run's threads, one call at a time.
    virtual void on_checkpoint(const std::string& checkpoint);
    // With "resume_from", once before any progress or output: `kept` of the
    // file's `total` bytes were kept from the earlier run (0: none, the file is
    // made afresh), in the unfinished file at `part_path`; `sha256_state` is the
    // state of the SHA-256 over them (the text of share::DigestState). The
    // output then goes on from byte `kept`.
    virtual void on_resumed(qint64 kept, qint64 total, const std::string& part_path,
                            const std::string& sha256_state);

    // How many of the output's first bytes a run given `checkpoint` would keep
    // at least: -1 when the unfinished file it names is gone or holds another
    // header. Needs no key and reads only the header.
    static qint64 resumable(const std::string& out_path, const std::string& checkpoint);
    // Removes the unfinished files of the output that no running writer holds.
    static void discard_unfinished(const std::string& out_path);

    // Digests of the protected file the last start wrote, in lower-case hex,
    // taken from the bytes as they were written (no second read of the file).
    // Set once a start has succeeded, from its last progress call on; empty
    // while a start runs and after one that failed or was stopped.
    std::string file_md5() const;
    std::string file_sha256() const;

private:
    bool run(int generation, const std::string& key);

    struct Private;
    Private* d;
};

}  // namespace uto

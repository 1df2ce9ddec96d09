#pragma once
// One upload, implemented by the program and driven by the upload module,
// possibly from the module's own threads.
#include <string>
#include "share/iupstream.h"

namespace share {

class IUpFile {
public:
    virtual ~IUpFile() = default;
    virtual std::string local_path() = 0;
    virtual std::string file_url() = 0;
    virtual std::string object_name() = 0;
    virtual int upload_type() = 0;
    virtual bool is_cancelled() = 0;
    virtual std::string qiniu_bucket() = 0;
    virtual std::string qiniu_accesskey() = 0;
    virtual std::string qiniu_secretkey() = 0;
    virtual void compute_hash() = 0;
    virtual std::string ali_bucket() = 0;
    virtual std::string ali_accesskeysecret() = 0;
    virtual std::string ali_accessid() = 0;
    virtual std::string ali_endpoint() = 0;
    virtual int part_size() = 0;
    virtual void on_upload_progress(int code, int total, int done) = 0;
    virtual void on_upload_finished(const std::string& key, const std::string& hash,
                                    const std::string& extra) = 0;
    virtual void on_upload_error(int code, const std::string& message) = 0;

    // Added later; operations are only ever appended here.
    // SHA-256 of the file at local_path() as 64 lower-case hex characters when
    // the program already knows it (from writing the file); the empty text lets
    // the module compute it. A wrong value costs one upload, never a wrong file.
    virtual std::string file_sha256() { return {}; }
    // A file the program is still writing at local_path(): its bytes as they
    // come, so that the upload can go along. Null when the file is complete.
    // The stream lives as long as this item.
    virtual IUpStream* stream() { return nullptr; }
    // Object storage: the multipart upload an earlier run began for this file,
    // as the module described it (on_multipart_state), for the module to go on
    // with; empty when there is none.
    virtual std::string multipart_state() { return {}; }
    // From the module's threads: the multipart upload of this file is under
    // way, described by `state` (the store's upload id and the part size; no
    // secret), or it has ended (""). True when the program keeps the text for
    // a later run: a stop then leaves the upload open for that run to go on
    // with, and the program aborts it when the work is given up.
    virtual bool on_multipart_state(const std::string& state) {
        (void)state;
        return false;
    }
};

}  // namespace share

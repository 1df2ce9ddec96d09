#pragma once
#include <string>
#include "share/ibase.h"

namespace share {

class IUpFile;

// The upload module. The asynchronous operations report through the item.
class IUpLoad : public IBase {
public:
    virtual void flow_upload(IUpFile* item) = 0;
    virtual bool flow_upload_file(std::string local_path, std::string object_name, std::string base_url,
                                  std::string& error) = 0;
    // Removes what an unfinished upload left on the bandwidth server under the
    // object name; true when nothing is left there (also when nothing was).
    virtual bool flow_discard(std::string object_name, std::string base_url, std::string& error) {
        (void)object_name;
        (void)base_url;
        error = "not supported";
        return false;
    }
    virtual void oss_upload(IUpFile* item) = 0;
    virtual bool oss_upload_file(std::string local_path, std::string object_name, std::string bucket,
                                 std::string access_id, std::string access_key_secret, std::string endpoint,
                                 std::string base_url, std::string& error) = 0;
    // Aborts the multipart upload of `object_name` that `state` describes (the
    // text an item was given through IUpFile::on_multipart_state); true when
    // the store keeps nothing of it (also when it no longer knew it).
    virtual bool oss_discard(std::string state, std::string object_name, std::string bucket,
                             std::string access_id, std::string access_key_secret, std::string endpoint,
                             std::string& error) {
        (void)state;
        (void)object_name;
        (void)bucket;
        (void)access_id;
        (void)access_key_secret;
        (void)endpoint;
        error = "not supported";
        return false;
    }
};

}  // namespace share

#pragma once
// The upload module loaded for a test, and an upload item that records what the
// module reports. The manager and network module stand-ins are in modulehost.h.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "modulehost.h"
#include "share/iupfile.h"
#include "share/iupload.h"

// Loads the built module library from the program folder.
class ModuleLoader {
public:
    ~ModuleLoader();
    // Null (and a message in `error`) when the library or its entry is missing.
    share::IUpLoad* load(share::IMgr* mgr, QString& error);
    void unload();

private:
    share::IBase* m_module = nullptr;
};

struct StorageSettings {
    std::string endpoint, bucket, id, secret;
};

class FakeItem : public share::IUpFile {
public:
    std::string local_path() override { return path; }
    std::string file_url() override { return url; }
    std::string object_name() override { return key; }
    int upload_type() override { return type; }
    bool is_cancelled() override { return cancelled; }
    std::string qiniu_bucket() override { return {}; }
    std::string qiniu_accesskey() override { return {}; }
    std::string qiniu_secretkey() override { return {}; }
    void compute_hash() override {}
    std::string ali_bucket() override { return storage.bucket; }
    std::string ali_accesskeysecret() override { return storage.secret; }
    std::string ali_accessid() override { return storage.id; }
    std::string ali_endpoint() override { return storage.endpoint; }
    int part_size() override { return part; }
    void on_upload_progress(int code, int total, int done) override;
    void on_upload_finished(const std::string& key, const std::string& hash,
                            const std::string& extra) override;
    void on_upload_error(int code, const std::string& message) override;
    std::string file_sha256() override { return sha256; }
    share::IUpStream* stream() override { return stream_source; }

    // Waits for the final report; false on time-out.
    bool wait(int seconds);

    std::string path, url, key;
    std::string sha256;  // what the program says the file's digest is (hex)
    share::IUpStream* stream_source = nullptr;  // the file while it is written
    int type = 5;
    int part = 204800;
    StorageSettings storage;
    std::atomic<bool> cancelled{false};
    // Cancels by itself once this many (reported) bytes are done; -1: never.
    std::atomic<long long> cancel_at{-1};
    // With cancel_at: the report that reaches it holds the upload until this
    // says yes (a minute at most), then cancels. Bytes reported sent may all
    // still be in sockets on their way, or in a proxy that drops them when the
    // sender goes: a test that needs the server to hold some waits for it here.
    std::function<bool()> cancel_once;
    // Cuts the local file to `truncate_to` bytes once this many bytes are done; -1: never.
    std::atomic<long long> truncate_at{-1};
    long long truncate_to = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    bool succeeded = false;
    int reports_after_end = 0;
    std::string error;
    std::vector<std::pair<int, int>> progress;  // (total, done)
};

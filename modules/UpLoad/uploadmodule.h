#pragma once
// The "UpLoad" module: uploads to the account's bandwidth server and to object
// storage. Asynchronous uploads run on the module's own threads and report
// through the item; deleting the module cancels them, gives a multipart abort
// a short grace, and joins every thread before the module is gone.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "share/imgr.h"
#include "share/iupload.h"
#include "storagesigner.h"

namespace upload {

struct Outcome;

class UpLoadModule : public share::IUpLoad {
public:
    explicit UpLoadModule(share::IMgr* mgr);
    ~UpLoadModule() override;

    std::string name() override { return "UpLoad"; }
    void flow_upload(share::IUpFile* item) override;
    bool flow_discard(std::string object_name, std::string base_url, std::string& error) override;
    bool flow_upload_file(std::string local_path, std::string object_name, std::string base_url,
                          std::string& error) override;
    void oss_upload(share::IUpFile* item) override;
    bool oss_upload_file(std::string local_path, std::string object_name, std::string bucket,
                         std::string access_id, std::string access_key_secret, std::string endpoint,
                         std::string base_url, std::string& error) override;
    bool oss_discard(std::string state, std::string object_name, std::string bucket, std::string access_id,
                     std::string access_key_secret, std::string endpoint, std::string& error) override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Runs `work` on a thread of its own; false once the module is stopping.
    bool launch(std::function<void()> work);
    std::string session_token();
    void log(int level, const std::string& message, int code);
    void report(share::IUpFile* item, const Outcome& outcome, const std::string& what);
    Outcome run_flow(share::IUpFile* item, const std::string& token);
    Outcome run_oss(share::IUpFile* item);
    // True once the module has been stopping for longer than the clean-up grace.
    bool abandoned() const;

    share::IMgr* m_mgr;
    Dialect m_dialect = Dialect::Oss;
    std::string m_region = default_region;
    std::atomic<bool> m_stopping{false};
    std::atomic<int64_t> m_stopped_at_ms{0};
    std::mutex m_lock;
    std::list<Worker> m_workers;
};

}  // namespace upload

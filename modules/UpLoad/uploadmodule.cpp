/*
 * Runs uploads to a flow server or an object store, for items or for plain file paths. An item
 * upload gets a worker thread, and the item's callbacks carry its progress and one final report;
 * the file and discard calls block the caller and return success with an error text. Each path
 * checks its names and settings, then hands a job or signer to the sending code. Their cancel
 * callbacks watch m_stopping, which lets the destructor end running work and join the threads.
 */
#include "uploadmodule.h"

#include <chrono>

#include <QVariant>

#include "flowstream.h"
#include "flowupload.h"
#include "httpcall.h"
#include "ossupload.h"
#include "outcome.h"
#include "progress.h"
#include "retry.h"
#include "share/iconfig.h"
#include "share/ilogger.h"
#include "share/inet.h"
#include "share/iupfile.h"
#include "share/module.h"

namespace upload {

namespace {

// The setting that switches object storage to the S3 form of the same API
// ("s3": signature version 4; "s3v2": the older form), and the region that
// version 4 signs.
const char* const dialect_key = "oss_dialect";
const char* const region_key = "oss_region";
// How long a multipart abort may still run once the module is being deleted.
constexpr int64_t abort_grace_ms = 2000;

// A steady clock, so a change of the system time cannot shorten or stretch the abort grace.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

UpLoadModule::UpLoadModule(share::IMgr* mgr) : m_mgr(mgr) {
    http_global_init();
    share::IConfig* config = m_mgr ? m_mgr->config() : nullptr;
    if (!config) {
        return;
    }
    const QString dialect = config->value(dialect_key).toString().trimmed();
    if (dialect.compare("s3", Qt::CaseInsensitive) == 0) {
        m_dialect = Dialect::S3;
    } else if (dialect.compare("s3v2", Qt::CaseInsensitive) == 0) {
        m_dialect = Dialect::S3V2;
    }
    const QString region = config->value(region_key).toString().trimmed();
    if (!region.isEmpty()) {
        m_region = region.toStdString();  // checked before each upload
    }
}

UpLoadModule::~UpLoadModule() {
    // Running uploads see the stop as a cancel and end at their next chunk; a
    // multipart abort gets a short grace to leave no parts behind.
    m_stopped_at_ms = now_ms();
    // Set after the time, because abandoned reads the flag first. In the other order a worker
    // could see the stop, measure from an unset time and give up its abort at once.
    m_stopping = true;
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // launch tests m_stopping under the same lock, so a worker is either in this list or was
        // never started. The joins run outside the lock, so a late launch is refused without
        // waiting for them.
        workers.swap(m_workers);
    }
    for (auto& w : workers) {
        w.thread.join();
    }
}

// Ignores an item's own cancel and stays false through the grace: with a stop at 5000 it is false
// at 7000 and true from 7001 on.
bool UpLoadModule::abandoned() const {
    return m_stopping && now_ms() - m_stopped_at_ms > abort_grace_ms;
}

// On false, `work` never runs and the caller has to report the item itself. `work` must not throw,
// since an exception leaving a thread ends the program.
bool UpLoadModule::launch(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopping) {
        return false;
    }
    // Finished workers are collected here, or the list would grow until the module is deleted.
    // Setting the flag is a worker's last step, so the join is short even with the lock held.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (*it->done) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([work, done] {
                             work();
                             *done = true;
                         }),
                         done});
    return true;
}

std::string UpLoadModule::session_token() {
    auto* net = m_mgr ? dynamic_cast<share::INet*>(m_mgr->find_module("NetWork")) : nullptr;
    return net ? net->access_token() : std::string();
}

void UpLoadModule::log(int level, const std::string& message, int code) {
    share::ILogger* logger = m_mgr ? m_mgr->logger() : nullptr;
    if (logger) {
        logger->log(level, "%s", code, message.c_str());
    }
}

// The key is read and the log written ahead of the callback, which has to be the last use of the
// item.
void UpLoadModule::report(share::IUpFile* item, const Outcome& outcome, const std::string& what) {
    std::string key = item->object_name();
    if (outcome.ok()) {
        log(3, what + " finished: " + key, 0);
        item->on_upload_finished(key, "", "");
    } else {
        log(2, what + " failed: " + key + ": " + outcome.message, outcome.code);
        item->on_upload_error(outcome.code, outcome.message);
    }
    // Nothing touches the item after its last report: the program may free it.
}

Outcome UpLoadModule::run_flow(share::IUpFile* item, const std::string& token) {
    FlowJob job;
    job.url = item->file_url();
    const std::string key = item->object_name();
    if (!valid_object_name(key)) {
        return Outcome::failure(error_config, text::bad_object_name());
    }
    // The address names the same object, so no other path is written.
    if (job.url.size() <= key.size() ||
        job.url.compare(job.url.size() - key.size() - 1, std::string::npos, "/" + key) != 0) {
        // With key "a/b.txt" the address has to end in "/a/b.txt", compared without
        // percent-encoding; "/xa/b.txt" is refused thanks to the slash. The size test comes first
        // and keeps the subtraction from wrapping.
        return Outcome::failure(error_config, text::bad_address());
    }
    // The job holds only a pointer to this object, so it has to live until the last send below has
    // returned.
    Progress progress([item](int total, int done) { item->on_upload_progress(0, total, done); });
    job.path = item->local_path();
    job.sha256_hex = item->file_sha256();
    job.token = token;
    job.cancelled = [this, item] { return m_stopping || item->is_cancelled(); };
    job.progress = &progress;
    const Outcome refusal = job_refusal(job);
    if (!refusal.ok()) {
        return refusal;
    }
    // A stream can send everything, stop with a final outcome, or end otherwise; in that last case
    // flow_send takes over with the same job, as it does for an item without a stream.
    if (share::IUpStream* stream = item->stream()) {
        Outcome outcome;
        const StreamEnd end = flow_stream(job, *stream, outcome);
        if (end == StreamEnd::sent) {
            return Outcome::success();
        }
        if (end == StreamEnd::stop) {
            return outcome;
        }
    }
    return flow_send(job);
}

// Returns without waiting for the upload. The item has to live until its final report, and must
// not be touched here after a successful launch, since the worker may already have reported it.
void UpLoadModule::flow_upload(share::IUpFile* item) {
    if (!item) {
        return;
    }
    // The session is read here, on the caller's thread: a worker never reaches
    // into another module, which may be deleted before this one.
    const bool has_network = m_mgr && dynamic_cast<share::INet*>(m_mgr->find_module("NetWork"));
    const std::string token = has_network ? session_token() : std::string();
    auto work = [this, item, has_network, token] {
        report(
            item,
            has_network ? run_flow(item, token) : Outcome::failure(error_config, text::no_network_module()),
            "flow upload");
    };
    if (!launch(work)) {
        report(item, Outcome::cancelled(), "flow upload");
    }
}

// Blocks the caller through up to four DELETE requests and the waits between them. `error` is
// written only on failure.
bool UpLoadModule::flow_discard(std::string object_name, std::string base_url, std::string& error) {
    if (!valid_object_name(object_name)) {
        error = text::bad_object_name();
        return false;
    }
    FlowJob job;
    job.url = base_url + encode_path(object_name);
    job.token = session_token();
    job.cancelled = [this] { return m_stopping.load(); };
    const Outcome refusal = job_refusal(job);
    if (!refusal.ok()) {
        error = refusal.message;
        return false;
    }
    // A write that was cut off may hold the key a moment longer (409), and the
    // network may fail once: tried again after the usual back-off.
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const HttpReply reply = job_call(job, "DELETE", job.url).perform();
        if (key_cleared(reply))
            return true;
        // Another try needs a transient failure or a 409, and a wait that was not cancelled. The
        // wait stands last, so a reply not worth repeating ends the loop without delay.
        if (reply.aborted || !(transient(reply.transferred, reply.aborted, reply.status) || reply.status == 409) ||
            !back_off(attempt, job.cancelled))
            break;
    }
    error = text::cannot_replace();
    log(2, "flow discard failed: " + object_name, error_server);
    return false;
}

// Blocks the caller. There is no item, so only the module's stop cancels it and no progress is
// reported. `error` is overwritten either way, so test the result and not the text.
bool UpLoadModule::flow_upload_file(std::string local_path, std::string object_name, std::string base_url,
                                    std::string& error) {
    Outcome outcome;
    if (!m_mgr || !dynamic_cast<share::INet*>(m_mgr->find_module("NetWork"))) {
        outcome = Outcome::failure(error_config, text::no_network_module());
    } else if (!valid_object_name(object_name)) {
        outcome = Outcome::failure(error_config, text::bad_object_name());
    } else {
        FlowJob job;
        job.path = local_path;
        job.url = base_url + encode_path(object_name);
        job.token = session_token();
        job.cancelled = [this] { return m_stopping.load(); };
        outcome = flow_send(job);
    }
    error = outcome.message;
    if (!outcome.ok()) {
        log(2, "flow file upload failed: " + object_name + ": " + outcome.message, outcome.code);
    }
    return outcome.ok();
}

namespace {

// Checks the storage settings and builds the signer; the secret stays inside it.
Outcome make_signer(Dialect dialect, const std::string& region, const std::string& endpoint,
                    const std::string& bucket, const std::string& id, const std::string& secret,
                    const std::string& key, std::unique_ptr<StorageSigner>& out) {
    // The first parse uses a bucket name that passes the check, so its failure can only come from
    // the endpoint; if just the second fails, the bucket is at fault. The second also puts the
    // real bucket into `target`.
    StorageTarget target;
    if (!StorageTarget::parse(endpoint, "bucket", target)) {
        return Outcome::failure(error_config, text::bad_endpoint());
    }
    if (!StorageTarget::parse(endpoint, bucket, target)) {
        return Outcome::failure(error_config, text::bad_bucket());
    }
    if (id.empty() || secret.empty()) {
        return Outcome::failure(error_config, text::missing_credentials());
    }
    if (!valid_object_name(key)) {
        return Outcome::failure(error_config, text::bad_object_name());
    }
    // The other dialects leave the region out of their signatures, so a bad one does not stop
    // them.
    if (dialect == Dialect::S3 && !valid_region(region)) {
        return Outcome::failure(error_config, text::bad_region());
    }
    out = std::make_unique<StorageSigner>(dialect, target, id, secret, region);
    return Outcome::success();
}

}  // namespace

// The signer and the progress object are lent to the job as raw pointers and have to outlive
// oss_send.
Outcome UpLoadModule::run_oss(share::IUpFile* item) {
    std::unique_ptr<StorageSigner> signer;
    OssJob job;
    job.key = item->object_name();
    Outcome outcome = make_signer(m_dialect, m_region, item->ali_endpoint(), item->ali_bucket(),
                                  item->ali_accessid(), item->ali_accesskeysecret(), job.key, signer);
    if (!outcome.ok()) {
        return outcome;
    }
    Progress progress([item](int total, int done) { item->on_upload_progress(0, total, done); });
    job.path = item->local_path();
    job.signer = signer.get();
    job.part_size = item->part_size();
    // Turns true at once on the item's cancel or the module's stop, whereas abandoned waits out
    // the grace, so a multipart abort can still run after a cancel.
    job.cancelled = [this, item] { return m_stopping || item->is_cancelled(); };
    job.abandoned = [this] { return abandoned(); };
    job.progress = &progress;
    // The item supplies the state to resume from and receives new ones through keep_state, whose
    // answer goes back to the sender.
    job.resume_state = item->multipart_state();
    job.keep_state = [item](const std::string& state) { return item->on_multipart_state(state); };
    return oss_send(job);
}

void UpLoadModule::oss_upload(share::IUpFile* item) {
    if (!item) {
        return;
    }
    if (!launch([this, item] { report(item, run_oss(item), "object storage upload"); })) {
        report(item, Outcome::cancelled(), "object storage upload");
    }
}

bool UpLoadModule::oss_upload_file(std::string local_path, std::string object_name, std::string bucket,
                                   std::string access_id, std::string access_key_secret, std::string endpoint,
                                   std::string base_url, std::string& error) {
    (void)base_url;  // the caller builds the public address; the upload goes to the endpoint
    std::unique_ptr<StorageSigner> signer;
    Outcome outcome =
        make_signer(m_dialect, m_region, endpoint, bucket, access_id, access_key_secret, object_name, signer);
    if (outcome.ok()) {
        OssJob job;
        job.path = local_path;
        job.key = object_name;
        job.signer = signer.get();
        job.single_only = true;
        job.cancelled = [this] { return m_stopping.load(); };
        job.abandoned = [this] { return abandoned(); };
        outcome = oss_send(job);
    }
    error = outcome.message;
    if (!outcome.ok()) {
        log(2, "object storage file upload failed: " + object_name + ": " + outcome.message, outcome.code);
    }
    return outcome.ok();
}

// Settings are checked as for an upload, so a missing secret or a bad object name fails before the
// store is asked.
bool UpLoadModule::oss_discard(std::string state, std::string object_name, std::string bucket,
                               std::string access_id, std::string access_key_secret, std::string endpoint,
                               std::string& error) {
    std::unique_ptr<StorageSigner> signer;
    Outcome outcome =
        make_signer(m_dialect, m_region, endpoint, bucket, access_id, access_key_secret, object_name, signer);
    if (outcome.ok()) {
        // The namespace is spelled out because the member of the same name hides the free
        // function.
        outcome = upload::oss_discard(*signer, object_name, state, [this] { return m_stopping.load(); });
    }
    error = outcome.message;
    if (!outcome.ok()) {
        log(2, "object storage discard failed: " + object_name + ": " + outcome.message, outcome.code);
    }
    return outcome.ok();
}

}  // namespace upload

// No pointer to the new module is kept here, so deleting it falls to the receiver. That must not
// happen on one of its own workers, because the destructor joins them.
UTO_MODULE_EXPORT share::IBase* get_uto_module(share::IMgr* mgr) {
    return new upload::UpLoadModule(mgr);
}

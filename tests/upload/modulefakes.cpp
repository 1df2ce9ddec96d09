/*
 * Loads the upload module for a test and records the reports an upload item receives. Reports and
 * wait() share the item's lock: a final report sets `ended` and wakes the waiting test, and
 * progress reports can also trigger a cancel or cut the file.
 */
#include "modulefakes.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>

ModuleLoader::~ModuleLoader() {
    unload();
}

share::IUpLoad* ModuleLoader::load(share::IMgr* mgr, QString& error) {
    auto entry = module_entry("libUpLoad.so", error);
    if (!entry)
        return nullptr;
    m_module = entry(mgr);
    auto* upload = dynamic_cast<share::IUpLoad*>(m_module);
    // A null module also gives a null cast, so name() is not reached. A rejected module stays in
    // m_module for unload() to delete.
    if (!upload || m_module->name() != "UpLoad") {
        error = "the module is not registered as UpLoad";
        return nullptr;
    }
    return upload;
}

// Pointers from load() are invalid after this. Clearing the member lets the destructor call it
// again.
void ModuleLoader::unload() {
    delete m_module;
    m_module = nullptr;
}

void FakeItem::on_upload_progress(int, int total, int done) {
    bool hold = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (ended) {
            ++reports_after_end;
        }
        progress.emplace_back(total, done);
        if (cancel_at >= 0 && done >= cancel_at) {
            // With a condition set, cancelling is put off until after the lock; without one it
            // happens here.
            hold = cancel_once && !cancelled;
            cancelled = cancelled || !cancel_once;
        }
        if (truncate_at >= 0 && done >= truncate_at) {
            // Reset first, so the file is cut only once.
            truncate_at = -1;
            if (::truncate(path.c_str(), truncate_to) != 0) {
                error = "the test could not cut the file";
            }
        }
    }
    if (hold) {
        // Out of the lock: the condition may take a while, and the test reads the item meanwhile.
        const QDeadlineTimer deadline(60000);
        while (!cancel_once() && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        cancelled = true;
    }
}

void FakeItem::on_upload_finished(const std::string&, const std::string&, const std::string&) {
    std::lock_guard<std::mutex> guard(lock);
    reports_after_end += ended ? 1 : 0;
    ended = true;
    succeeded = true;
    changed.notify_all();
}

void FakeItem::on_upload_error(int, const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    reports_after_end += ended ? 1 : 0;
    ended = true;
    error = message;
    changed.notify_all();
}

bool FakeItem::wait(int seconds) {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate returns at once if the final report came before the wait.
    return changed.wait_for(guard, std::chrono::seconds(seconds), [this] { return ended; });
}

#include "modulefakes.h"

#include <QLibrary>
#include <QProcessEnvironment>

#include "share/module.h"

bool MemoryConfig::set_value(const char* key, const QVariant& value) {
    m_values[key] = value;
    return true;
}

QVariant MemoryConfig::value(const char* key) {
    auto it = m_values.find(key);
    return it == m_values.end() ? QVariant() : it->second;
}

share::IBase* UploadHostMgr::find_module(const std::string& name) {
    auto it = modules.find(name);
    return it == modules.end() ? nullptr : it->second;
}

ModuleLoader::~ModuleLoader() {
    unload();
}

share::IUpLoad* ModuleLoader::load(share::IMgr* mgr, QString& error) {
    QString dir = QProcessEnvironment::systemEnvironment().value("UTO_BIN_DIR");
    QLibrary library(dir + "/libUpLoad.so");
    auto entry = reinterpret_cast<get_uto_module_fn>(library.resolve(UTO_MODULE_ENTRY));
    if (!entry) {
        error = library.errorString();
        return nullptr;
    }
    m_module = entry(mgr);
    auto* upload = dynamic_cast<share::IUpLoad*>(m_module);
    if (!upload || m_module->name() != "UpLoad") {
        error = "the module is not registered as UpLoad";
        return nullptr;
    }
    return upload;
}

void ModuleLoader::unload() {
    delete m_module;
    m_module = nullptr;
}

void FakeItem::on_upload_progress(int, int total, int done) {
    std::lock_guard<std::mutex> guard(lock);
    if (ended) {
        ++reports_after_end;
    }
    progress.emplace_back(total, done);
    if (cancel_at >= 0 && done >= cancel_at) {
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
    return changed.wait_for(guard, std::chrono::seconds(seconds), [this] { return ended; });
}

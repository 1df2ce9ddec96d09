#pragma once
// Stand-ins for the program around the upload module: a manager with settings
// and a network module that hands out a session token, and an upload item that
// records what the module reports.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "share/iconfig.h"
#include "share/imgr.h"
#include "share/inet.h"
#include "share/iupfile.h"
#include "share/iupload.h"

class MemoryConfig : public share::IConfig {
public:
    bool contains(const char* key) override { return m_values.count(key) > 0; }
    bool set_value(const char* key, const QVariant& value) override;
    QVariant value(const char* key) override;
    std::string file_path() override { return {}; }

private:
    std::map<std::string, QVariant> m_values;
};

class TokenNet : public share::INet {
public:
    std::string name() override { return "NetWork"; }
    bool get_crypt_key(std::string, std::string&) override { return false; }
    bool get_course(std::string&) override { return false; }
    bool add_course(std::string, std::string&) override { return false; }
    bool update_course(std::string, std::string&) override { return false; }
    bool get_course_list(std::string, std::string&) override { return false; }
    bool add_files(std::string, std::string&) override { return false; }
    bool update_files(std::string, std::string&) override { return false; }
    bool get_configs(std::string, std::string&) override { return false; }
    bool add_course_ex(std::string, std::string&) override { return false; }
    bool update_course_ex(std::string, std::string&) override { return false; }
    bool delete_course_ex(std::string, std::string&) override { return false; }
    bool update_files_order_num(std::string, std::string&) override { return false; }
    bool update_file_name(std::string, std::string&) override { return false; }
    bool login(std::string, std::string&) override { return false; }
    bool check_account(std::string, std::string&) override { return false; }
    std::string access_token() override { return token; }

    std::string token;
};

class UploadHostMgr : public share::IMgr {
public:
    void request_relogin() override {}
    bool external_profile() override { return false; }
    share::IAppData* app_data() override { return nullptr; }
    share::IConfig* config() override { return &settings; }
    share::ICommon* common() override { return nullptr; }
    share::ILogger* logger() override { return nullptr; }
    share::IUser* user() override { return nullptr; }
    share::ISkin* skin() override { return nullptr; }
    share::IBase* find_module(const std::string& name) override;
    void show_message(const QString&, int) override {}
    void quit_app() override {}
    double dpi_scale() override { return 1.0; }
    std::string md5_text(const char*) override { return {}; }
    std::string base64_text(const char*) override { return {}; }

    MemoryConfig settings;
    std::map<std::string, share::IBase*> modules;
};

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

    // Waits for the final report; false on time-out.
    bool wait(int seconds);

    std::string path, url, key;
    int type = 5;
    int part = 204800;
    StorageSettings storage;
    std::atomic<bool> cancelled{false};
    // Cancels by itself once this many (reported) bytes are done; -1: never.
    std::atomic<long long> cancel_at{-1};

    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    bool succeeded = false;
    int reports_after_end = 0;
    std::string error;
    std::vector<std::pair<int, int>> progress;  // (total, done)
};

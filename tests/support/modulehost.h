#pragma once
// What a module sees of the program in module tests: a manager with a profile,
// settings, a log and registered modules, a stand-in network module, and the
// module libraries loaded from UTO_BIN_DIR as the program loads them. Built on
// the shared interfaces only, so module tests stay free of program code.
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <mutex>
#include "share/iappdata.h"
#include "share/iconfig.h"
#include "share/ilogger.h"
#include "share/imgr.h"
#include "share/inet.h"
#include "share/module.h"

class FakeAppData : public share::IAppData {
public:
    std::string login_address, course_address;
    std::map<std::string, std::string> other;

    std::string appname() override { return "UTOEncrypt"; }
    std::string version() override { return "4.1.5"; }
    std::string time() override { return {}; }
    std::string logfile() override { return {}; }
    std::string cfgfile() override { return {}; }
    std::string hostaddr() override { return {}; }
    std::string login_addr() override { return login_address; }
    std::string cer_addr() override { return course_address; }
    int debug_level() override { return 0; }
    int log_level() override { return 0; }
    bool update() override { return false; }
    std::string others(const char* key) override;
    std::string app_chinese_name() override { return {}; }
    std::string app_theme() override { return {}; }
    std::string company_name() override { return {}; }
    std::string company_host() override { return {}; }
    std::string company_telephone() override { return {}; }
    std::string company_wechat() override { return {}; }
    std::string company_qq() override { return {}; }
    std::string company_about() override { return {}; }
    int app_custom_id() override { return 0; }
};

// Keeps every formatted line, so tests can check what a module writes to the log.
class FakeLogger : public share::ILogger {
public:
    void set_file(FILE*) override {}
    int set_level(int) override { return 0; }
    void log(int level, const char* format, int code, ...) override;
    std::string file_path() override { return {}; }
    std::string text();

private:
    std::mutex m_mutex;
    std::string m_text;
};

class MemoryConfig : public share::IConfig {
public:
    bool contains(const char* key) override { return m_values.count(key) > 0; }
    bool set_value(const char* key, const QVariant& value) override;
    QVariant value(const char* key) override;
    std::string file_path() override { return {}; }

private:
    std::map<std::string, QVariant> m_values;
};

class FakeMgr : public share::IMgr {
public:
    FakeAppData profile;
    FakeLogger log;
    MemoryConfig settings;
    std::map<std::string, share::IBase*> modules;  // not owned
    std::atomic<int> relogins{0};

    void request_relogin() override { ++relogins; }
    bool external_profile() override { return false; }
    share::IAppData* app_data() override { return &profile; }
    share::IConfig* config() override { return &settings; }
    share::ICommon* common() override { return nullptr; }
    share::ILogger* logger() override { return &log; }
    share::IUser* user() override { return nullptr; }
    share::ISkin* skin() override { return nullptr; }
    share::IBase* find_module(const std::string& name) override;
    void show_message(const QString&, int) override {}
    void quit_app() override {}
    double dpi_scale() override { return 1.0; }
    std::string md5_text(const char*) override { return {}; }
    std::string base64_text(const char*) override { return {}; }
};

// A network module whose every operation answers with the same flag and text;
// it keeps the last body it received and hands out `token` as the session token.
class FakeNet : public share::INet {
public:
    explicit FakeNet(bool ok = false, std::string reply = {}) : ok(ok), reply(std::move(reply)) {}
    std::string name() override { return "NetWork"; }
    bool answer(const std::string& body, std::string& result) {
        received = body;
        result = reply;
        return ok;
    }
    bool get_crypt_key(std::string b, std::string& r) override { return answer(b, r); }
    bool get_course(std::string& r) override { return answer("", r); }
    bool add_course(std::string b, std::string& r) override { return answer(b, r); }
    bool update_course(std::string b, std::string& r) override { return answer(b, r); }
    bool get_course_list(std::string b, std::string& r) override { return answer(b, r); }
    bool add_files(std::string b, std::string& r) override {
        return add_files_answer ? add_files_answer(b, r) : answer(b, r);
    }
    bool update_files(std::string b, std::string& r) override { return answer(b, r); }
    bool get_configs(std::string b, std::string& r) override { return answer(b, r); }
    bool add_course_ex(std::string b, std::string& r) override { return answer(b, r); }
    bool update_course_ex(std::string b, std::string& r) override { return answer(b, r); }
    bool delete_course_ex(std::string b, std::string& r) override { return answer(b, r); }
    bool update_files_order_num(std::string b, std::string& r) override { return answer(b, r); }
    bool update_file_name(std::string b, std::string& r) override { return answer(b, r); }
    bool login(std::string b, std::string& r) override { return answer(b, r); }
    bool check_account(std::string b, std::string& r) override { return answer(b, r); }
    std::string access_token() override { return token; }
    bool logout(std::string& r) override {
        r.clear();
        ++logouts;
        return true;
    }

    bool ok;
    std::string reply;
    std::string received;
    std::string token;
    // When set, answers add_files instead (on the request's worker thread).
    std::function<bool(const std::string& body, std::string& result)> add_files_answer;
    std::atomic<int> logouts{0};
};

// The entry point of a module library in UTO_BIN_DIR (the library stays loaded);
// null with `error` set when the library or its entry is missing.
get_uto_module_fn module_entry(const QString& library_file, QString& error);

/*
 * Implements the program's shared interfaces with fixed answers, so that a module can run without
 * the real program. A test fills in the two addresses of the profile and passes the manager to the
 * module. Afterwards it reads the number of re-login requests and the collected log text from the
 * same object.
 */
#pragma once
// A module manager for module tests: a profile that points at a test server
// and a count of re-login requests. Everything else answers empty.
#include <QString>
#include <atomic>
#include <map>
#include <string>
#include <mutex>
#include "share/iappdata.h"
#include "share/ilogger.h"
#include "share/imgr.h"

// The values are plain members that a test sets before the module asks for them; others() answers
// with an empty string for a key that is not in the map.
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
    // Returns a copy made under the lock, so a test can read it while other threads go on logging.
    std::string text();

private:
    // Guards m_text, which log() may extend from several threads.
    std::mutex m_mutex;
    std::string m_text;
};

// Hands out pointers to its own members, so it has to outlive the code that uses them.
// Configuration, user, skin and module lookups answer null.
class FakeMgr : public share::IMgr {
public:
    FakeAppData profile;
    FakeLogger log;
    // Atomic because requests may come from a thread other than the one that reads the count.
    std::atomic<int> relogins{0};

    void request_relogin() override { ++relogins; }
    bool external_profile() override { return false; }
    share::IAppData* app_data() override { return &profile; }
    share::IConfig* config() override { return nullptr; }
    share::ICommon* common() override { return nullptr; }
    share::ILogger* logger() override { return &log; }
    share::IUser* user() override { return nullptr; }
    share::ISkin* skin() override { return nullptr; }
    share::IBase* find_module(const std::string&) override { return nullptr; }
    void show_message(const QString&, int) override {}
    void quit_app() override {}
    double dpi_scale() override { return 1.0; }
    std::string md5_text(const char*) override { return {}; }
    std::string base64_text(const char*) override { return {}; }
};

#pragma once
// The module manager: builds the services in a fixed order, loads the module
// libraries from the program's folder and hands both out to everyone.
#include <map>
#include <string>
#include <QString>
#include "frame/skinservice.h"
#include "share/imgr.h"

namespace share {
class IBase;
}

namespace uto {

class AppData;
class Common;
class Config;
class Logger;
class User;
class SkinRoute;

class Mgr : public share::IMgr {
public:
    // Throws ProfileError for a profile with bad content; ends the process when
    // the profile gives no application name.
    Mgr();
    ~Mgr() override;
    Mgr(const Mgr&) = delete;
    Mgr& operator=(const Mgr&) = delete;

    // Installed by the program before the manager is built.
    static void set_skin_factory(SkinFactory factory);

    void request_relogin() override;
    bool external_profile() override { return external; }
    share::IAppData* app_data() override;
    share::IConfig* config() override;
    share::ICommon* common() override;
    share::ILogger* logger() override;
    share::IUser* user() override;
    share::ISkin* skin() override;
    share::IBase* find_module(const std::string& name) override;
    void show_message(const QString& text, int kind) override;
    void quit_app() override;
    double dpi_scale() override;
    std::string md5_text(const char* text) override;
    std::string base64_text(const char* text) override;

    AppData* profile() const { return app_data_; }
    User* account() const { return user_; }
    SkinRoute* skin_route() const { return route; }

    // Loads every module library of `dir` whose name ends in an accepted name.
    void load_modules(const QString& dir);
    // Registers a module object under its name and takes ownership; false (and the
    // object deleted) when the name is taken already.
    bool add_module(share::IBase* module);

private:
    void load_module(const QString& path);

    AppData* app_data_ = nullptr;
    Common* common_ = nullptr;
    Config* config_ = nullptr;
    bool external = false;
    Logger* logger_ = nullptr;
    User* user_ = nullptr;
    SkinService* skin_ = nullptr;
    SkinRoute* route = nullptr;
    std::map<std::string, share::IBase*> modules;
};

// Screen scale from logical dots per inch: 1.0, or 2.0 for 150 % < scale <= 200 %.
double dpi_scale_for(double logical_dpi);

}  // namespace uto

// The process-wide manager, created by main() and deleted by the controller.
extern share::IMgr* app_mgr;

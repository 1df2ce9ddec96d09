/*
 * Abstract access point through which a module obtains the program's services and finds other
 * modules by their registered name. The services come back as plain pointers to interfaces.
 */
#pragma once
#include <string>
#include <QString>

namespace share {

// Declared without their headers, so a module includes the header of each service it calls.
class IAppData;
class IConfig;
class ICommon;
class ILogger;
class IUser;
class ISkin;
class IBase;

// Service locator and module registry, handed to every module at creation.
class IMgr {
public:
    virtual ~IMgr() = default;
    virtual void request_relogin() = 0;
    virtual bool external_profile() = 0;
    virtual IAppData* app_data() = 0;
    virtual IConfig* config() = 0;
    virtual ICommon* common() = 0;
    virtual ILogger* logger() = 0;
    virtual IUser* user() = 0;
    virtual ISkin* skin() = 0;
    virtual IBase* find_module(const std::string& name) = 0;
    virtual void show_message(const QString& text, int kind) = 0;
    virtual void quit_app() = 0;
    virtual double dpi_scale() = 0;
    virtual std::string md5_text(const char* text) = 0;
    virtual std::string base64_text(const char* text) = 0;
};

}  // namespace share

/*
 * Abstract getters for the program's identity, paths, addresses, levels and company details, which
 * a module reaches through IMgr::app_data(). The interface holds no state. Texts come back by
 * value, so a pointer from c_str() on a call's result dangles once that statement ends; keep the
 * string first.
 */
#pragma once
#include <string>

namespace share {

// The application profile of this edition. Texts are UTF-8.
class IAppData {
public:
    virtual ~IAppData() = default;
    virtual std::string appname() = 0;
    virtual std::string version() = 0;
    virtual std::string time() = 0;
    virtual std::string logfile() = 0;
    virtual std::string cfgfile() = 0;
    virtual std::string hostaddr() = 0;
    virtual std::string login_addr() = 0;
    virtual std::string cer_addr() = 0;
    virtual int debug_level() = 0;
    virtual int log_level() = 0;
    virtual bool update() = 0;
    virtual std::string others(const char* key) = 0;
    virtual std::string app_chinese_name() = 0;
    virtual std::string app_theme() = 0;
    virtual std::string company_name() = 0;
    virtual std::string company_host() = 0;
    virtual std::string company_telephone() = 0;
    virtual std::string company_wechat() = 0;
    virtual std::string company_qq() = 0;
    virtual std::string company_about() = 0;
    virtual int app_custom_id() = 0;
};

}  // namespace share

#pragma once
// The edition profile: a small XML file compiled into the resources, or a file
// of the same name beside the program (which switches on test mode).
#include <memory>
#include <stdexcept>
#include <QMap>
#include <QString>
#include "share/iappdata.h"

class QXmlStreamReader;

namespace uto {

// A content error of the profile; start-up shows its text and ends.
class ProfileError : public std::runtime_error {
public:
    explicit ProfileError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

struct Profile {
    QString appname, app_chinese_name, app_theme, version, time, cfgfile, logfile;
    bool logon = true;
    bool update = true;
    int debug_level = 0;
    int log_level = 0;
    QString hostaddr, company_name, company_host, company_telephone, company_wechat, company_qq,
        company_about;
    int app_custom_id = 0;
    QMap<QString, QString> others;
};

struct ProfileChoice {
    QString path;
    bool external = false;
};

// The compiled-in profile, unless a file beside the program overrides it.
ProfileChoice choose_profile(const QString& app_dir);
// Where the compiled-in profile expects the local course server.
extern const char* const kLocalServerOrigin;

class AppData : public share::IAppData {
public:
    // Replaces the record and reads the file; throws ProfileError on content errors.
    void load(const QString& path);
    const Profile* profile() const { return record.get(); }
    // The compiled-in profile names the local course server at its default
    // address. When that server listens elsewhere (scripts/run with another
    // address), every address of it moves to `origin` ("http://host:port").
    // False, and nothing changes, for anything but an http(s) origin.
    bool move_local_server(const QString& origin);

    std::string appname() override;
    std::string version() override;
    std::string time() override;
    std::string logfile() override;
    std::string cfgfile() override;
    std::string hostaddr() override;
    std::string login_addr() override;
    std::string cer_addr() override;
    int debug_level() override;
    int log_level() override;
    bool update() override;
    std::string others(const char* key) override;
    std::string app_chinese_name() override;
    std::string app_theme() override;
    std::string company_name() override;
    std::string company_host() override;
    std::string company_telephone() override;
    std::string company_wechat() override;
    std::string company_qq() override;
    std::string company_about() override;
    int app_custom_id() override;

private:
    std::string text_of(QString Profile::*field) const;
    void read_root(QXmlStreamReader& reader);
    void read_others(QXmlStreamReader& reader);

    std::unique_ptr<Profile> record;
};

}  // namespace uto

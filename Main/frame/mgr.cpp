/*
 * Builds and owns the program's shared services, then loads the plug-in modules that use them. The
 * chosen profile comes first because it supplies the application name, from which the settings and
 * log locations follow. Modules are kept by their own name and reach the services through the
 * manager passed to their entry function. A skin exists only if a factory was installed before
 * construction, so code using it tests for null.
 */
#include "frame/mgr.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QLibrary>
#include "account/user.h"
#include "frame/appdata.h"
#include "frame/common/common.h"
#include "frame/config.h"
#include "frame/datadir.h"
#include "frame/fatal.h"
#include "frame/logger.h"
#include "frame/messagebox.h"
#include "frame/platform/platform.h"
#include "frame/skin/skinroute.h"
#include "share/module.h"

share::IMgr* app_mgr = nullptr;

// Kept outside the namespace because Q_INIT_RESOURCE does not work inside one.
static void init_profile_resource() {
    Q_INIT_RESOURCE(profile);
}

namespace uto {

namespace {
SkinFactory skin_factory = nullptr;
}

void Mgr::set_skin_factory(SkinFactory factory) {
    skin_factory = factory;
}

Mgr::Mgr() {
    init_profile_resource();
    common_ = new Common;

    const ProfileChoice choice = choose_profile(QCoreApplication::applicationDirPath());
    external = choice.external;
    app_data_ = new AppData;
    app_data_->load(choice.path);
    qDebug() << "xml file: " << choice.path;
    // Set by scripts/run when the local course server listens elsewhere; a
    // profile file beside the program names its own servers.
    const QString local_server = qEnvironmentVariable("UTO_COURSE_SERVER");
    // The tests run left to right: the address is moved only for a built-in profile with the
    // variable set, and the warning appears only if that move is refused.
    if (!choice.external && !local_server.isEmpty() && !app_data_->move_local_server(local_server))
        qWarning() << "UTO_COURSE_SERVER is not an http(s) address without a path; ignored";

    const QString appname = QString::fromUtf8(app_data_->appname().c_str());
    // The name is part of the data folder's path, so nothing below can go on without it;
    // fatal_exit() does not return.
    if (appname.isEmpty())
        fatal_exit(QCoreApplication::translate("Mgr", "app name is empty.  check xml file."),
                   QCoreApplication::translate("Mgr", "确定"));

    config_ = new Config;
    config_->init(QString::fromUtf8(app_data_->cfgfile().c_str()), appname);
    qDebug() << "cfg file: " << QString::fromStdString(config_->file_path());

    const QString log_dir = QString("%1/log").arg(data_directory(appname));
    logger_ = new Logger(appname.toUtf8().constData(), log_dir.toLocal8Bit().constData());
    logger_->set_level(app_data_->log_level());
    qDebug() << "log file: " << QString::fromStdString(logger_->file_path());

    user_ = new User;
    route = new SkinRoute;
    if (skin_factory) {
        skin_ = skin_factory();
        // The skin receives `route` here, so the route has to be created before it and deleted
        // after it.
        skin_->set_route(route);
    }

    // Comes last because each module's entry function receives this manager and may ask for any
    // service at once.
    load_modules(platform::part_folders(QCoreApplication::applicationDirPath()).modules);
}

// Modules go first, while the services they were given access to still exist.
Mgr::~Mgr() {
    for (auto& entry : modules) delete entry.second;
    modules.clear();
    delete common_;
    delete config_;
    delete app_data_;
    delete logger_;
    delete user_;
    delete skin_;
    delete route;
}

// Only files whose names end in one of the two accepted names are loaded, whatever their case. A
// prefix does no harm: with the suffix ".so", "libnetwork.so" matches "NetWork.so".
void Mgr::load_modules(const QString& dir) {
    const QString suffix = platform::module_suffix();
    const QStringList accepted = {QStringLiteral("NetWork") + suffix, QStringLiteral("UpLoad") + suffix};
    QDirIterator entries(dir, {"*" + suffix}, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString path = entries.next();
        for (const QString& name : accepted) {
            if (path.endsWith(name, Qt::CaseInsensitive)) {
                load_module(path);
                break;
            }
        }
    }
}

void Mgr::load_module(const QString& path) {
    // Destroying the local QLibrary does not unload the library, so the module's code stays valid
    // after this method returns.
    QLibrary library(path);
    if (!library.load()) {
        message_box(QCoreApplication::translate("Mgr", "提示"),
                    QCoreApplication::translate("Mgr", "%1 加载失败").arg(path));
        qDebug() << "@Mgr module load failed : " << path << library.errorString();
        return;
    }
    // A library without the entry symbol is left out with a debug line only; the user sees a box
    // just for a failed load.
    auto entry = reinterpret_cast<get_uto_module_fn>(library.resolve(UTO_MODULE_ENTRY));
    if (!entry) {
        qDebug() << "@main dll is not okay : " << path;
        return;
    }
    share::IBase* module = entry(this);
    if (!module)
        return;
    if (add_module(module))
        qDebug() << "@main load  dll : " << path;
}

// Takes ownership in either case: the first module of a name is kept until the manager ends, and a
// later one with the same name is deleted at once. The caller must not use the pointer after
// false.
bool Mgr::add_module(share::IBase* module) {
    if (!module)
        return false;
    const std::string name = module->name();
    if (modules.count(name)) {
        delete module;
        return false;
    }
    modules[name] = module;
    return true;
}

void Mgr::request_relogin() {
    if (route)
        emit route->sg_relogin();
}

share::IAppData* Mgr::app_data() {
    return app_data_;
}
share::IConfig* Mgr::config() {
    return config_;
}
share::ICommon* Mgr::common() {
    return common_;
}
share::ILogger* Mgr::logger() {
    return logger_;
}
share::IUser* Mgr::user() {
    return user_;
}
share::ISkin* Mgr::skin() {
    return skin_;
}

// The manager keeps ownership of the returned module; an unknown name gives null.
share::IBase* Mgr::find_module(const std::string& name) {
    const auto found = modules.find(name);
    return found == modules.end() ? nullptr : found->second;
}

// The message is dropped when there is no skin or its main frame does not exist yet.
void Mgr::show_message(const QString& text, int kind) {
    if (skin_ && skin_->has_main_frame())
        skin_->show_message(text, kind);
}

void Mgr::quit_app() {
    if (skin_ && skin_->has_main_frame())
        skin_->quit_main_frame();
}

// The ratio is taken against 96 dpi and only 1 or 2 comes out: 144 dpi is 1.5 and gives 1, 168 dpi
// is 1.75 and gives 2.
double dpi_scale_for(double logical_dpi) {
    const double x = logical_dpi / 96.0;
    if (x <= 1.5)
        return 1.0;
    if (x <= 2.0)
        return 2.0;
    return 1.0;
}

double Mgr::dpi_scale() {
    return dpi_scale_for(platform::screen_logical_dpi());
}

std::string Mgr::md5_text(const char* text) {
    return common_->md5_text(text);
}

std::string Mgr::base64_text(const char* text) {
    return common_->base64_text(text);
}

}  // namespace uto

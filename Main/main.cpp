/*
 * Starts the windowed program: process settings, translations and the skin hooks first, then the
 * two global objects under build_or_exit, and last the controller, in whose scope the event loop
 * runs. The loop's exit code becomes the process's.
 */
#include <QApplication>
#include "account/accountparts.h"
#include "frame/center/maincenter.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/platform/platform.h"
#include "frame/qttranslations.h"
#include "frame/skin/messageboxui.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinresources.h"
#include "frame/startup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    uto::platform::limit_allocator_arenas();
    uto::platform::size_thread_pool();
    uto::install_qt_translations();
    uto::install_widget_message_handler();
    uto::init_skin_resources();
    uto::Mgr::set_skin_factory(&uto::create_skin);
    // Static, so the pointer handed to set_center_parts stays valid for as long as main runs.
    static uto::AccountParts account_parts;
    uto::set_center_parts(&account_parts);
    uto::build_or_exit([] {
        if (!app_mgr)
            app_mgr = new uto::Mgr;
        if (!global_data)
            global_data = new GData;
    });

    int code = 0;
    {
        // The controller's destructor joins the configuration thread and deletes
        // the module manager before the application object goes away.
        MainCenter center;
        code = app.exec();
    }
    return code;
}

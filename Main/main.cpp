#include <QApplication>
#include <QLabel>
#include "frame/appdata.h"
#include "frame/fatal.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/skin/messageboxui.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    uto::install_widget_message_handler();
    try {
        if (!app_mgr)
            app_mgr = new uto::Mgr;
        if (!global_data)
            global_data = new GData;
    } catch (const uto::ProfileError& error) {
        uto::fatal_exit(error.text(), QApplication::translate("main", "确定"));
    }

    QLabel placeholder(QString::fromStdString(app_mgr->app_data()->app_chinese_name()));
    placeholder.resize(640, 400);
    placeholder.show();
    const int code = app.exec();
    delete app_mgr;
    app_mgr = nullptr;
    return code;
}

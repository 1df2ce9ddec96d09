// Drives the program's controller on a real (virtual) screen and saves pictures
// of the windows: the main window signed in, the about dialog, a framed dialog
// and the picture viewer. Run by scripts/screenshots; not a test.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include "frame/center/maincenter.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/skin/messageboxui.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinresources.h"
#include "photopane.h"
#include "share/iconfig.h"
#include "windowshot.h"

namespace {

QString out_dir;

void shoot(const QString& name, const QList<QWidget*>& windows) {
    shoot_windows(out_dir + "/" + name, windows);
}

// Finds a window by class name, for dialogs created inside the program that hand back no pointer,
// such as the one slot_about opens. The first match wins; without one the result is nullptr.
SkinForm* frame_of_type(uto::Skin* skin, const char* class_name) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->inherits(class_name)) {
            return skin->frame_of(w);
        }
    }
    return nullptr;
}

// The delay counts from this call, not from the step before, so the steps set up in main run in
// the order of their times.
void later(int ms, std::function<void()> step) {
    QTimer::singleShot(ms, qApp, std::move(step));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    uto::install_widget_message_handler();
    uto::init_skin_resources();
    // The factory is registered before the Mgr exists, and app_mgr and global_data are set before
    // MainCenter is built, since the program reaches them as globals.
    uto::Mgr::set_skin_factory(&uto::create_skin);
    app_mgr = new uto::Mgr;
    global_data = new GData;
    // The release notes are shot on their own below.
    app_mgr->config()->set_value("U_K_Information", true);

    MainCenter center;
    auto* skin = dynamic_cast<uto::Skin*>(app_mgr->skin());

    // The steps capture locals of main by reference; that holds because main stays in app.exec()
    // until the last step quits.
    later(600, [&] { shoot("main_signed_out.png", {skin->main_frame()}); });
    later(800, [&] {
        // A signed-in account line: quota, upload type and the VIP button.
        global_data->set_value("account_id", 7);
        global_data->set_value("3000", 1250);
        global_data->set_value("upload_type", 5);
        global_data->set_value("flow_size", 13107200);
        // LL keeps the shift in 64 bits: 20LL << 30 is 21474836480, more than a 32-bit int can
        // hold.
        global_data->set_space(20LL << 30, 3LL << 30, 0);
        skin->main_frame()->slot_UserText("publisher@example.com", true);
        skin->main_frame()->slot_newVersion("https://www.utoencrypt.example/download");
        shoot("main_signed_in.png", {skin->main_frame()});
    });
    later(1400, [&] {
        center.slot_about();
        SkinForm* about = frame_of_type(skin, "DialogAbout");
        shoot("about.png", {skin->main_frame(), about});
        // Hidden again so that it does not stay open through the later shots.
        about->hide();
    });
    later(2000, [&] {
        auto* dialog = new QDialog;
        dialog->setWindowTitle(QStringLiteral("新建分类"));
        dialog->resize(420, 220);
        auto* layout = new QVBoxLayout(dialog);
        auto* fields = new QFormLayout;
        fields->addRow(QStringLiteral("分类名称："), new QLineEdit(QStringLiteral("高中语文")));
        fields->addRow(QStringLiteral("排序："), new QLineEdit(QStringLiteral("1")));
        layout->addLayout(fields);
        auto* buttons = new QDialogButtonBox;
        buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
        layout->addStretch();
        layout->addWidget(buttons);
        skin->insert_widget(dialog, false);
        // show() returns at once, unlike exec(), so this step can go on to take the picture.
        dialog->show();
        shoot("dialog.png", {skin->main_frame(), skin->frame_of(dialog)});
        dialog->hide();
    });
    later(2600, [&] {
        auto* pane = new uto::PhotoPane(nullptr);
        pane->setImage(":/different/utoencrypt/update_information.png", false);
        pane->showNormal();
        // Half a second in the event loop lets the pane be drawn. `pane` is captured by value,
        // because the enclosing step has returned by then. Quitting here comes after the 2000 ms
        // step, the last of the others.
        later(500, [pane, skin] {
            shoot("viewer.png", {skin->main_frame(), pane});
            delete pane;
            qApp->quit();
        });
    });
    return app.exec();
}

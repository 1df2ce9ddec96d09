/*
 * Ties the main form, the skin's title bar, the configuration thread and the account parts
 * together through signals. Sign-in requests from the form, the title bar and the timer end in
 * slot_login, whose dialog reports to slot_login_result; that slot passes the outcome to the title
 * bar, the TimeView module and the form. The dialogs and menu actions are function statics that
 * outlive the controller, while app_mgr and the thread are deleted in the destructor. Without a
 * skin that has a main frame, the constructor stops before connecting or starting anything.
 */
#include "frame/center/maincenter.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include "account/credentials.h"
#include "frame/center/centerparts.h"
#include "frame/center/dialogabout.h"
#include "frame/center/makerlinks.h"
#include "frame/center/themepath.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinroute.h"
#include "frame/weburl.h"
#include "mainform/mainform.h"
#include "share/iappdata.h"
#include "share/ibase.h"
#include "share/iuser.h"

namespace {

// Process-wide UI singletons: created on first use, never deleted.
QWidget*& login_dialog_instance() {
    static QWidget* dialog = nullptr;
    return dialog;
}

QWidget*& user_form_instance() {
    static QWidget* form = nullptr;
    return form;
}

// A non-null result also proves that app_mgr and the main frame exist, so callers use both without
// checking again.
uto::Skin* skin_with_main_frame() {
    auto* skin = app_mgr ? dynamic_cast<uto::Skin*>(app_mgr->skin()) : nullptr;
    return skin && skin->main_frame() ? skin : nullptr;
}

QString profile_text(std::string (share::IAppData::*getter)()) {
    return app_mgr && app_mgr->app_data() ? QString::fromStdString((app_mgr->app_data()->*getter)())
                                          : QString();
}

share::IBase* time_view_module() {
    return app_mgr ? app_mgr->find_module("TimeView") : nullptr;
}

}  // namespace

MainCenter::MainCenter() : init_thread(uto::center_parts()->create_config_thread(app_mgr)) {
    form = new MainForm;
    static const bool framed = app_mgr && app_mgr->skin() && app_mgr->skin()->insert_widget(form, true);
    (void)framed;
    uto::Skin* skin = skin_with_main_frame();
    if (!skin) {
        return;
    }
    SkinForm* frame = skin->main_frame();
    frame->set_test_mode(app_mgr->external_profile());
    frame->slot_version(profile_text(&share::IAppData::version));
    form->show();
    connect(form, &MainForm::sg_sign_in, this, [this] { slot_login(false); });
    connect(form, &MainForm::sg_notes_done, this, &MainCenter::slot_notes_done);
    if (init_thread) {
        // The registry returns a plain QThread, which does not declare sg_update, so the
        // connection is made by name. It precedes start() so that an early signal is not lost, and
        // a signal emitted on the worker is queued to this object's thread.
        connect(init_thread, SIGNAL(sg_update(bool)), this, SLOT(slot_update(bool)));
    }
    if (uto::SkinRoute* route = skin->skin_route()) {
        connect(route, &uto::SkinRoute::sg_more, this, &MainCenter::slot_more);
        connect(route, &uto::SkinRoute::sg_login, this, &MainCenter::slot_login);
        connect(route, &uto::SkinRoute::sg_relogin, this, &MainCenter::slot_relogin);
    }
    if (init_thread) {
        init_thread->start(QThread::InheritPriority);
    }
    // This object lives on the current thread, so the automatic connection calls slot_login(true)
    // directly, before load_theme runs.
    QMetaObject::invokeMethod(this, "slot_login", Qt::AutoConnection, Q_ARG(bool, true));
    load_theme();
}

MainCenter::~MainCenter() {
    if (init_thread) {
        // The thread was created with app_mgr, so it is joined before app_mgr is deleted below.
        // wait() returns at once if the thread was never started.
        init_thread->exit(0);
        init_thread->wait();
    }
    fflush(stdout);
    fflush(stderr);
    // A worker may still be inside the network module (the sign-out's session
    // revocation, a key request): the modules go after it, or after a bounded wait.
    if (!uto::wait_for_module_calls(5000))
        fprintf(stderr, "a call into the network module still runs at exit\n");
    delete app_mgr;
    app_mgr = nullptr;
    fprintf(stderr,
            " ------------------------------------------------------  app exit okay "
            "----------------------------------------------------------- \n");
    delete init_thread;
}

// Serves both the thread's signal and the menu's update entry, which passes false. init_thread may
// be null for the latter; ProgramParts then returns without prompting.
void MainCenter::slot_update(bool net) {
    uto::center_parts()->update_prompts(init_thread, net, form);
}

void MainCenter::slot_open(QString url) {
    // The lookup happens at the first call only and its result is kept, even a null one.
    static share::IBase* time_view = time_view_module();
    if (time_view) {
        time_view->notify("OPEN_PROJECT", QVariant(url));
    }
}

void MainCenter::build_more_menu(QMenu& menu) {
    static QAction* help = nullptr;
    static QAction* about = nullptr;
    static QAction* update = nullptr;
    if (!help) {
        help = new QAction(tr("帮助中心"));
        about = new QAction(tr("关于我们"));
        update = new QAction(tr("版本更新"));
    }
    // The actions outlive any one controller; route them to this one.
    help->disconnect();
    about->disconnect();
    update->disconnect();
    connect(help, &QAction::triggered, this, &MainCenter::slot_help);
    connect(about, &QAction::triggered, this, &MainCenter::slot_about);
    connect(update, &QAction::triggered, this, [this] { slot_update(false); });
    menu.addAction(help);
    menu.addAction(about);
    if (app_mgr && app_mgr->app_data() && app_mgr->app_data()->update()) {
        menu.addAction(update);
    }
}

// QMenu::exec expects pos in global screen coordinates. The menu dies on return, but the actions
// survive because addAction does not take ownership.
void MainCenter::slot_more(QPoint pos) {
    QMenu menu;
    build_more_menu(menu);
    menu.exec(pos);
}

// A manual request while signed in shows the user form. Otherwise the login dialog is created if
// needed, and it stays hidden for the automatic login.
void MainCenter::slot_login(bool auto_login) {
    uto::CenterParts* parts = uto::center_parts();
    share::ISkin* skin = app_mgr ? app_mgr->skin() : nullptr;
    const bool logged_in = app_mgr && app_mgr->user() && app_mgr->user()->is_logged_in();
    login_dialog = login_dialog_instance();
    if (logged_in && !auto_login) {
        QWidget*& user_form = user_form_instance();
        // The form's sign-out signal goes to the login dialog, so no form is made without one. The
        // reference points at the static, so a creation that returned null is tried again next
        // time.
        if (!user_form && login_dialog) {
            user_form = parts->create_user_form();
            if (user_form) {
                connect(user_form, SIGNAL(sig_loginout()), login_dialog, SLOT(slot_login_out()));
                if (skin) {
                    skin->insert_widget(user_form, false);
                }
            }
        }
        if (user_form) {
            parts->show_user_name(user_form);
            // show() does nothing to a widget that is already visible; hiding it first makes it a
            // fresh show.
            user_form->hide();
            user_form->show();
        }
        return;
    }
    if (!login_dialog_instance()) {
        // auto_login reaches the dialog only at its creation; later calls reuse the dialog and
        // merely decide whether it is shown.
        QWidget* dialog = parts->create_login_dialog(auto_login);
        if (!dialog) {
            return;
        }
        login_dialog_instance() = dialog;
        login_dialog = dialog;
        connect(dialog, SIGNAL(sg_login(bool)), this, SLOT(slot_login_result(bool)));
        if (skin) {
            skin->insert_widget(dialog, false);
        }
    }
    parts->refresh_login_button(login_dialog);
    login_dialog->hide();
    if (!auto_login) {
        login_dialog->show();
    }
}

void MainCenter::slot_login_result(bool result) {
    uto::Skin* skin = skin_with_main_frame();
    if (!skin) {
        return;
    }
    static share::IBase* time_view = time_view_module();
    SkinForm* frame = skin->main_frame();
    share::IUser* user = app_mgr->user();
    if (result) {
        app_mgr->show_message(tr("登录成功"), 2);
        // Kinds 2 and 3 count as vip; a missing user gives kind 0 and so vip false.
        const int kind = user ? user->account_kind() : 0;
        const bool vip = kind == 2 || kind == 3;
        frame->slot_UserText(user ? QString::fromStdString(user->user_name()) : QString(), vip);
        if (time_view) {
            time_view->notify("LOGIN_IN", QVariant(vip));
        }
        form->slot_login_result(vip);
        return;
    }
    // The local logout comes first, then the server session ends, and only then do the form, the
    // title bar and TimeView learn of it.
    if (user) {
        user->logout();
    }
    // The modules stop using the account's token and the server forgets it.
    uto::end_server_session();
    form->slot_login_result(false);
    frame->slot_UserText(tr(""), false);
    if (time_view) {
        time_view->notify("LOGIN_OUT", QVariant());
    }
}

void MainCenter::slot_relogin() {
    if (login_dialog) {
        // Called by name because login_dialog is held as a plain QWidget.
        QMetaObject::invokeMethod(login_dialog, "slot_login_out");
    }
    // While is_logged_in() holds, slot_login(false) would show the user form instead of the
    // sign-in, so the logout has to precede the delayed call.
    if (app_mgr && app_mgr->user()) {
        app_mgr->user()->logout();
    }
    form->slot_login_result(false);
    // With this object as context, the timer's call is dropped if the controller is destroyed
    // within the two seconds.
    QTimer::singleShot(2000, this, &MainCenter::slot_delay_login);
}

void MainCenter::slot_about() {
    static DialogAbout* about = nullptr;
    if (!about) {
        about = new DialogAbout(nullptr);
        about->setObjectName("about");
        // Filled in once, when the box is created; later openings show the same texts.
        about->set_info(profile_text(&share::IAppData::app_chinese_name),
                        profile_text(&share::IAppData::version), profile_text(&share::IAppData::time));
        if (app_mgr && app_mgr->skin()) {
            app_mgr->skin()->insert_widget(about, false);
        }
    }
    about->hide();
    about->repaint();
    // Also restores a box the user has minimized.
    about->showNormal();
    about->activateWindow();
}

void MainCenter::slot_wechat() {}

void MainCenter::slot_help() {
    uto::open_web_address(uto::maker::page_address(uto::maker::Page::HelpCenter));
}

void MainCenter::slot_delay_login() {
    slot_login(false);
}

void MainCenter::slot_notes_done() {
    const bool logged_in = app_mgr && app_mgr->user() && app_mgr->user()->is_logged_in();
    if (!logged_in && uto::remembered_login().user_name.isEmpty())
        slot_login(false);
}

QString MainCenter::theme_path(int scale) {
    return uto::theme_path(QCoreApplication::applicationDirPath(), scale);
}

void MainCenter::load_theme() {
    // Turns the factor into per cent, dropping any fraction: 2.0 gives 200 and so looks for
    // utoencrypt200.css.
    const int scale = static_cast<int>((app_mgr ? app_mgr->dpi_scale() : 1.0) * 100);
    const QString path = theme_path(scale);
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly)) {
        content = file.readAll();
    } else {
        uto::message_box(tr("提示"), tr("open qss failed: %1").arg(path), {tr("确定")});
    }
    // If the file did not open, content is empty and this clears the application's style sheet.
    qApp->setStyleSheet(QString::fromUtf8(content));
}

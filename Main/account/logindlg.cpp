/*
 * Runs a sign-in from the dialog in two server calls. on_tb_login_clicked checks the fields and
 * sends the login from a worker; call_back fills the shared store from the reply, closes the
 * dialog and starts the account check; check_call_back emits sg_login(true) when that check
 * passes. The automatic sign-in takes the same path once the restored password and the one-second
 * timer have both arrived. The flag password_restored tells a stored password value from a typed
 * one, and params carries what was sent from the click to the reply.
 */
#include "account/logindlg.h"

#include <cstdio>
#include <QDateTime>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include "account/credentials.h"
#include "account/loginreply.h"
#include "account/user.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "frame/skin/skinenv.h"
#include "frame/weburl.h"
#include "share/iappdata.h"
#include "share/inet.h"
#include "ui_logindlg.h"

namespace {

// The account server's own pages; configurable in the profile, else beside its address.
QString account_page(const char* key, const char* fallback) {
    if (!app_mgr)
        return {};
    const QString configured = QString::fromStdString(app_mgr->app_data()->others(key));
    if (!configured.isEmpty())
        return configured;
    return QString::fromStdString(app_mgr->app_data()->login_addr()) + fallback;
}

// The address sits inside a quoted attribute, so it is escaped; the text goes in as it is and must
// already be valid markup. Both go through one arg call: with two chained calls, the %2 in an
// address holding %2F would be taken for the second placeholder.
QString link_html(const QString& url, const QString& text) {
    return QString("<a href=\"%1\" style=\"color:#009FFF; text-decoration:none;\">%2</a>")
        .arg(url.toHtmlEscaped(), text);
}

}  // namespace

LoginDlg::LoginDlg(bool hash_password, bool auto_login) : ui(new Ui::LoginDlg), hash_password(hash_password) {
    ui->setupUi(this);
    // The form's widest is a 100 % screen's: at 200 % its frame is twice as wide,
    // and so is its text.
    setMaximumWidth(maximumWidth() * uto::skin_scale());
    ui->le_password->setEchoMode(QLineEdit::Password);
    ui->lb_register->setText(link_html(account_page("register_url", "/register"), tr("注册帐号")));
    ui->lb_findpwd->setText(link_html(account_page("findpwd_url", "/findpwd"), tr("找回密码")));
    restore_credentials();
    set_login_button_text();
    connect(ui->lb_register, &QLabel::linkActivated, this, &LoginDlg::slot_open);
    connect(ui->lb_findpwd, &QLabel::linkActivated, this, &LoginDlg::slot_open);
    setObjectName("LoginDlg");
    // The remembered password may come back before or after this second.
    auto_login_waiting = auto_login;
    // The dialog is the timer's context, so the timer does not fire once the dialog is gone.
    if (auto_login)
        QTimer::singleShot(1000, this, [this] {
            auto_login_due = true;
            try_auto_login();
        });
}

LoginDlg::~LoginDlg() {
    delete ui;
}

void LoginDlg::restore_credentials() {
    const uto::RememberedLogin remembered = uto::remembered_login();
    if (remembered.save)
        ui->cb_save->setChecked(true);
    if (!remembered.save || remembered.user_name.isEmpty())
        return;
    // The name at once; the password when the keychain answers (never, without one).
    ui->le_username->setText(remembered.user_name);
    // The answer can come after the dialog is destroyed; the pointer is then null and the answer
    // is dropped.
    QPointer<LoginDlg> self(this);
    const QString name = remembered.user_name;
    uto::restore_password(name, [self, name](bool found, const QString& password) {
        if (self && found)
            self->password_restored_from_keychain(name, password);
    });
}

void LoginDlg::password_restored_from_keychain(const QString& user_name, const QString& password) {
    // A late answer never overwrites what the user typed meanwhile, nor joins a
    // sign-in that is already on its way.
    if (!ui->cb_save->isChecked() || ui->le_username->text() != user_name ||
        !ui->le_password->text().isEmpty() || !ui->tb_login->isEnabled())
        return;
    ui->le_password->setText(password);
    password_restored = true;  // after the text: its change clears the flag
    try_auto_login();
}

void LoginDlg::try_auto_login() {
    // Called by both the timer and the keychain answer, and whichever comes last starts the
    // sign-in: a password back after 0.3 s waits for the timer, one back after 3 s goes at once.
    // Editing the password before then clears password_restored, so no attempt is made.
    if (auto_login_waiting && auto_login_due && password_restored) {
        auto_login_waiting = false;
        slot_auto_login();
    }
}

void LoginDlg::set_login_button_text() {
    const bool logged_in = app_mgr && app_mgr->user() && app_mgr->user()->is_logged_in();
    ui->tb_login->setText(logged_in ? tr("注销") : tr("登录"));
}

void LoginDlg::set_login_enabled(bool enabled) {
    // The disabled button also marks a sign-in under way: password_restored_from_keychain drops an
    // answer while it is off.
    ui->tb_login->setEnabled(enabled);
    ui->tb_login->setText(enabled ? tr("登录") : tr("登录中."));
}

void LoginDlg::show_box(const QString& text) {
    uto::message_box(tr("提示"), text, {tr("确定")}, this);
}

void LoginDlg::on_tb_login_clicked() {
    auto_login_waiting = false;  // one attempt by itself at most, and none after the user's
    params.clear();
    // The length is taken after trimming, so a single letter between spaces is refused. The
    // password is not trimmed, because spaces may belong to it.
    const QString user_name = ui->le_username->text().trimmed();
    if (user_name.size() < 2) {
        show_box(tr("请正确输入用户名/邮箱/帐号"));
        return;
    }
    if (ui->le_password->text().isEmpty()) {
        show_box(tr("请输入登录密码"));
        return;
    }
    params["app_version"] = app_mgr ? QString::fromStdString(app_mgr->app_data()->version()) : QString();
    params["user_name"] = user_name;
    // call_back remembers the name and this value from params, not from the fields, which may have
    // been edited while the request ran.
    params["user_pwd"] = uto::password_value(ui->le_password->text(), password_restored, hash_password);

    set_login_enabled(false);
    const std::string body = uto::login_body(params["user_name"], params["user_pwd"]);
    // The worker outlives this call, so it takes its own copy of body. The reply method is passed
    // by name as text: renaming call_back means changing the string too.
    uto::start_worker([this, body] {
        uto::call_net_module(this, "call_back", "LoginDlg", [&body](share::INet& net, std::string& result) {
            return net.login(body, result);
        });
    });
}

void LoginDlg::call_back(QString json_result, QString errMsg) {
    // Whatever the answer, the old credentials go first. They are written again below when the
    // reply had a result and the box is checked, so a failed login leaves nothing remembered.
    uto::forget_credentials();
    if (errMsg.isEmpty()) {
        const uto::LoginReplyResult outcome =
            uto::apply_login_reply(json_result, *global_data, QDateTime::currentDateTime());
        if (outcome.has_result) {
            if (ui->cb_save->isChecked())
                uto::remember_credentials(params["user_name"], params["user_pwd"]);
            if (auto* user = dynamic_cast<uto::User*>(app_mgr->user()))
                user->set_user_name(params["user_name"].toUtf8().toStdString());
        }
        errMsg = outcome.error;
        if (errMsg.isEmpty())
            start_account_check();
        else
            uto::end_server_session();  // the server signed in an account the program refuses
        // Closes the dialog after a refused account as well, so an accepted dialog does not mean
        // signed in; that is reported later by sg_login.
        accept();
    }
    if (!errMsg.isEmpty())
        show_box(errMsg);
    set_login_enabled(true);
}

void LoginDlg::start_account_check() {
    // Needs the busi_id that apply_login_reply has just stored. The body is built before the
    // worker starts, so the worker does not read the store for it.
    const std::string body = uto::check_account_body(*global_data);
    fprintf(stderr, "-------------- %s\n", body.c_str());
    uto::start_worker([this, body] {
        uto::call_net_module(
            this, "check_call_back", "LoginDlg",
            [&body](share::INet& net, std::string& result) { return net.check_account(body, result); });
    });
}

void LoginDlg::check_call_back(QString json_result, QString errMsg) {
    if (errMsg.isEmpty()) {
        // From here errMsg holds either the network error or the reason the reply was refused;
        // empty means account_id is stored and is_logged_in() is true.
        errMsg = uto::apply_check_reply(json_result, *global_data);
        if (errMsg.isEmpty()) {
            emit sg_login(true);
            return;
        }
    }
    uto::end_server_session();
    uto::message_box(tr("提示"), errMsg, {tr("确定")});
}

// Connected by its name in setupUi. Any edit turns the content into typed text, which has to be
// digested again when hash_password is set.
void LoginDlg::on_le_password_textChanged(QString) {
    password_restored = false;
}

void LoginDlg::slot_login_out() {
    if (app_mgr && app_mgr->user())
        app_mgr->user()->logout();
    emit sg_login(false);
}

void LoginDlg::slot_auto_login() {
    on_tb_login_clicked();
}

void LoginDlg::slot_open(QString url) {
    if (uto::open_web_address(url))
        return;
    // With no browser to open, the address is shown in an editable field for copying; exec()
    // returns when the user closes the window.
    QInputDialog input(this);
    input.setFixedSize(350, 100);
    input.setWindowTitle(tr("启动默认浏览器失败"));
    input.setLabelText(tr("复制以下地址到浏览器中打开:"));
    input.setTextValue(url);
    input.setOptions(QInputDialog::NoButtons);
    input.exec();
}

void LoginDlg::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        on_tb_login_clicked();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

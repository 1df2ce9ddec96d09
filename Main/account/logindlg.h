#pragma once
// The sign-in dialog. It checks the input, sends the login on a worker thread,
// fills the shared store from the reply, then checks the account and reports.
#include <QDialog>
#include <QMap>

namespace Ui {
class LoginDlg;
}

class LoginDlg : public QDialog {
    Q_OBJECT
public:
    LoginDlg(bool hash_password, bool auto_login);
    ~LoginDlg() override;

    // "注销" while an account is signed in, else "登录".
    void set_login_button_text();
    void set_login_enabled(bool enabled);

    Q_INVOKABLE void call_back(QString json_result, QString errMsg);
    Q_INVOKABLE void check_call_back(QString json_result, QString errMsg);

signals:
    void sg_login(bool result);

public slots:
    void on_tb_login_clicked();
    void on_le_password_textChanged(QString text);
    void slot_login_out();
    void slot_open(QString url);
    void slot_auto_login();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void restore_credentials();
    void password_restored_from_keychain(const QString& user_name, const QString& password);
    void try_auto_login();
    void start_account_check();
    void show_box(const QString& text);

    Ui::LoginDlg* ui;
    bool password_restored = false;
    bool hash_password;
    bool auto_login_waiting = false;  // started for the automatic sign-in, not yet tried
    bool auto_login_due = false;      // its second after start has passed
    QMap<QString, QString> params;
};

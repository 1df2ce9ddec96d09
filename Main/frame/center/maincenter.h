#pragma once
// The application controller: shows the main window, starts the configuration
// thread and the automatic login, answers the title bar's requests and applies
// the theme. It lives on the GUI thread for the whole run.
#include <QObject>
#include <QPoint>
#include <QString>

class MainForm;
class QMenu;
class QThread;
class QWidget;

class MainCenter : public QObject {
    Q_OBJECT
public:
    MainCenter();
    ~MainCenter() override;
    MainForm* main_form() const { return form; }
    QThread* config_thread() const { return init_thread; }
    // Fills `menu` with the "more" entries: help, about and, when the profile
    // offers updates, the version check.
    void build_more_menu(QMenu& menu);

public slots:
    void slot_update(bool net);
    void slot_open(QString url);
    void slot_more(QPoint pos);
    void slot_login(bool auto_login);
    void slot_login_result(bool result);
    void slot_relogin();
    void slot_about();
    void slot_wechat();
    void slot_help();
    void slot_delay_login();
    // After the release notes: a newcomer, with no account remembered, is
    // shown the sign-in instead of an empty window.
    void slot_notes_done();

private:
    QString theme_path(int scale);
    void load_theme();

    QThread* init_thread;
    MainForm* form;
    QWidget* login_dialog = nullptr;
};

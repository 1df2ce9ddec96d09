// The controller: start-up effects, the more menu, the login hand-off, the
// forced re-login, the about box, the theme and the ordered shutdown.
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include "frame/center/centerparts.h"
#include "frame/center/dialogabout.h"
#include "frame/center/maincenter.h"
#include "frame/center/themepath.h"
#include "frame/config.h"
#include "frame/mgr.h"
#include "frame/skin/framegeometry.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinroute.h"
#include "mainform/mainform.h"
#include "share/iappdata.h"
#include "share/ibase.h"
#include "share/iuser.h"
#include "ui_dialogabout.h"
#include "ui_skinform.h"

// Stand-ins for the parts other folders provide.
class FakeThread : public QThread {
    Q_OBJECT
signals:
    // Tests emit this by hand; the value should come back through Parts::update_prompts, whose
    // list shows what the controller passed on.
    void sg_update(bool net);
};

// The double never signs in or out by itself. Tests emit sg_login to play the dialog's result and
// read the two counters to see what the controller asked of it.
class FakeLogin : public QWidget {
    Q_OBJECT
public:
    int logouts = 0;
    int refreshes = 0;
signals:
    void sg_login(bool result);
public slots:
    void slot_login_out() { ++logouts; }
};

class FakeUserForm : public QWidget {
    Q_OBJECT
signals:
    void sig_loginout();
};

namespace {

// Factory double handed to the controller. Each create call stores its new widget or thread in the
// matching pointer and returns it in the same expression, so tests can reach objects the
// controller made. A second login dialog would overwrite the pointer unnoticed, which is why
// dialogs_created is checked as well.
struct Parts : uto::CenterParts {
    FakeThread* thread = nullptr;
    FakeLogin* login = nullptr;
    FakeUserForm* user_form = nullptr;
    int dialogs_created = 0;
    bool created_auto = false;
    QList<bool> prompts;
    QThread* create_config_thread(share::IMgr*) override { return thread = new FakeThread; }
    QWidget* create_login_dialog(bool auto_login) override {
        ++dialogs_created;
        created_auto = auto_login;
        return login = new FakeLogin;
    }
    // The cast is unchecked, so this holds only while the controller passes back the very dialog
    // that create_login_dialog returned.
    void refresh_login_button(QWidget* dialog) override { ++static_cast<FakeLogin*>(dialog)->refreshes; }
    QWidget* create_user_form() override { return user_form = new FakeUserForm; }
    // Keeps just the flag, in call order. The menu entry is expected to give false and the
    // thread's signal true, so the list also tells which path ran.
    void update_prompts(QThread*, bool net, QWidget*) override { prompts.append(net); }
};

struct AppData : share::IAppData {
    // Written by each more_menu_items row and not reset afterwards, so later tests see the value
    // of the last row that ran.
    bool offers_update = true;
    std::string appname() override { return "utotest"; }
    std::string version() override { return "4.1.5"; }
    std::string time() override { return "2026.12.13"; }
    std::string logfile() override { return {}; }
    std::string cfgfile() override { return {}; }
    std::string hostaddr() override { return {}; }
    std::string login_addr() override { return {}; }
    std::string cer_addr() override { return {}; }
    int debug_level() override { return 0; }
    int log_level() override { return 0; }
    bool update() override { return offers_update; }
    std::string others(const char*) override { return {}; }
    std::string app_chinese_name() override { return "UTO视频加密"; }
    std::string app_theme() override { return {}; }
    std::string company_name() override { return "出版社"; }
    std::string company_host() override { return {}; }
    std::string company_telephone() override { return {}; }
    std::string company_wechat() override { return {}; }
    std::string company_qq() override { return {}; }
    std::string company_about() override { return "课程出版"; }
    int app_custom_id() override { return 0; }
};

// Account double whose state changes in two ways: a test writes logged_in directly, or the
// controller calls logout(), which clears it and raises the counter.
struct User : share::IUser {
    bool logged_in = false;
    int logouts = 0;
    int account_id() override { return logged_in ? 7 : 0; }
    int account_kind() override { return 2; }
    std::string user_name() override { return "teacher"; }
    std::string reserved_text() override { return {}; }
    int reserved_number() override { return 0; }
    bool logout() override {
        ++logouts;
        logged_in = false;
        return true;
    }
    bool is_logged_in() override { return logged_in; }
    int64_t remaining_count_3000() override { return 42; }
    // 3 × 2^30 bytes, which the account line must show as "3.00 GB". The LL suffix matters,
    // because 3 << 30 does not fit a 32-bit int.
    int64_t remaining_space() override { return 3LL << 30; }
    int64_t remaining_count_5000() override { return 0; }
    void reserved_hook(const QVariant&) override {}
};

// Records notifications in two parallel lists: values[i] is the argument that came with events[i].
struct TimeView : share::IBase {
    QStringList events;
    QVariantList values;
    std::string name() override { return "TimeView"; }
    void notify(const char* event, const QVariant& value) override {
        events.append(event);
        values.append(value);
    }
};

// Kept outside Mgr because it is read after the object has been destroyed.
bool mgr_deleted = false;

// Manager double that owns its services by value. The Skin, the route, the settings and the
// account therefore live exactly as long as the manager, and pointers taken from it end with it.
struct Mgr : share::IMgr {
    AppData data;
    User account;
    uto::Config settings;
    uto::Skin frames;
    uto::SkinRoute route;
    TimeView* time_view = nullptr;
    int quits = 0;
    QList<QPair<QString, int>> messages;
    ~Mgr() override { mgr_deleted = true; }
    // Takes the same road as a real request: the controller hears of it only through the route's
    // signal.
    void request_relogin() override { emit route.sg_relogin(); }
    // True is what makes the main frame's TestLabel visible in start_shows_main_frame.
    bool external_profile() override { return true; }
    share::IAppData* app_data() override { return &data; }
    share::IConfig* config() override { return &settings; }
    share::ICommon* common() override { return nullptr; }
    share::ILogger* logger() override { return nullptr; }
    share::IUser* user() override { return &account; }
    share::ISkin* skin() override { return &frames; }
    // Gives null for other names, and for "TimeView" too until absent_time_view_changes_nothing
    // installs one.
    share::IBase* find_module(const std::string& name) override {
        return name == "TimeView" ? time_view : nullptr;
    }
    void show_message(const QString& text, int kind) override { messages.append({text, kind}); }
    // Only counts, so the quit test can go on and the later tests still run.
    void quit_app() override { ++quits; }
    double dpi_scale() override { return 1.0; }
    std::string md5_text(const char*) override { return {}; }
    std::string base64_text(const char*) override { return {}; }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one
// controller. State carries over on purpose: the login tests need the TimeView installed earlier,
// and the logout test needs the account signed in before it. Reordering the slots, or running one
// alone, can break them.
class TestCenter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void start_shows_main_frame();
    void absent_time_view_changes_nothing();
    void more_menu_items_data();
    void more_menu_items();
    void account_button_while_signed_out_shows_login();
    void login_result_sets_account_line();
    void account_button_while_signed_in_shows_user_form();
    void logout_result_clears_account_line();
    void relogin_reopens_login_after_delay();
    void about_box();
    void update_signal_runs_prompts();
    void release_notes_shown_once();
    void quit_event_reaches_manager();
    void themes_parse_data();
    void themes_parse();
    void theme_path_by_scale_data();
    void theme_path_by_scale();
    void cleanupTestCase();

private:
    QTemporaryDir home;
    Parts parts;
    // Not deleted by the test class; cleanupTestCase checks that deleting the controller takes the
    // manager with it.
    Mgr* mgr = nullptr;
    MainCenter* center = nullptr;
    SkinForm* frame = nullptr;
};

// Everything the controller looks up is put in place first: work area, settings, route, app_mgr
// and the parts factory. MainCenter builds and shows its main frame during construction, so
// anything installed after that line would come too late for start-up.
void TestCenter::initTestCase() {
    uto::set_available_geometry(QRect(0, 0, 1920, 1040));
    mgr = new Mgr;
    mgr->settings.open(qPrintable(home.filePath("settings.ini")));
    mgr->frames.set_route(&mgr->route);
    app_mgr = mgr;
    uto::set_center_parts(&parts);
    center = new MainCenter;
    frame = mgr->frames.main_frame();
    // A failure here makes Qt Test skip the test functions, which would otherwise dereference a
    // null frame.
    QVERIFY(frame);
}

void TestCenter::start_shows_main_frame() {
    QVERIFY(frame->isVisible());
    // The 1280 × 800 frame is centred in the 1920 × 1040 work area: (1920 - 1280) / 2 = 320 and
    // (1040 - 800) / 2 = 120.
    QCOMPARE(frame->geometry(), QRect(320, 120, 1280, 800));
    QCOMPARE(frame->content_widget(), static_cast<QWidget*>(center->main_form()));
    QVERIFY(frame->form()->TestLabel->isVisible());  // the profile beside the program is the test one
    QCOMPARE(frame->form()->label_version->text(), QString("v 4.1.5"));
    // FakeThread does not override run(), so the default event loop keeps it running until it is
    // told to quit, and this check does not depend on timing.
    QVERIFY(parts.thread && parts.thread->isRunning());
    // The automatic login creates the dialog without showing it.
    QCOMPARE(parts.dialogs_created, 1);
    QVERIFY(parts.created_auto);
    QVERIFY(!parts.login->isVisible());
    // The dialog already has its frame although neither has been shown.
    QVERIFY(mgr->frames.frame_of(parts.login));
    QVERIFY(qApp->styleSheet().contains("widget_head"));
}

// The first call has no assertion after it: getting past it with find_module returning null is the
// test.
void TestCenter::absent_time_view_changes_nothing() {
    center->slot_open("course://1");  // no module: nothing happens, nothing crashes
    mgr->time_view = new TimeView;    // present from here on
}

void TestCenter::more_menu_items_data() {
    QTest::addColumn<bool>("update");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("updates offered") << true << QStringList{"帮助中心", "关于我们", "版本更新"};
    QTest::newRow("no updates") << false << QStringList{"帮助中心", "关于我们"};
}

// Builds the menu into a local QMenu without opening it, then compares the texts in order, so a
// moved or additional entry fails too.
void TestCenter::more_menu_items() {
    QFETCH(bool, update);
    QFETCH(QStringList, texts);
    mgr->data.offers_update = update;
    QMenu menu;
    center->build_more_menu(menu);
    QStringList shown;
    for (QAction* a : menu.actions()) {
        shown << a->text();
    }
    QCOMPARE(shown, texts);
    if (update) {
        parts.prompts.clear();
        // Index 2 is the update entry, which exists only when updates are offered; hence the
        // surrounding condition.
        menu.actions().at(2)->trigger();
        QCOMPARE(parts.prompts, QList<bool>{false});
    }
}

// Clicking the real button runs the whole chain from frame through route to controller. The count
// must stay at 1, since the dialog made for the automatic login has to be reused.
void TestCenter::account_button_while_signed_out_shows_login() {
    QTest::mouseClick(frame->form()->toolButton_user, Qt::LeftButton);
    QCOMPARE(parts.dialogs_created, 1);
    QVERIFY(parts.login->isVisible());
    // A lower bound, so additional refreshes do not fail the test.
    QVERIFY(parts.login->refreshes >= 2);
}

// The signal carries only a bool, so name, space and count have to be read from the account. That
// is why logged_in is set before emitting.
void TestCenter::login_result_sets_account_line() {
    mgr->account.logged_in = true;
    emit parts.login->sg_login(true);
    QCOMPARE(frame->form()->label_user->text(), QString("teacher"));
    QVERIFY(frame->form()->label_space_value->isVisible());
    QCOMPARE(frame->form()->label_space_value->text(), QString("3.00 GB"));
    QCOMPARE(frame->form()->label_ecode_value->text(), QString("42"));
    QCOMPARE(mgr->messages.last(), qMakePair(QString("登录成功"), 2));
    // Compares the whole list: this must be the first and only event since the TimeView was
    // installed.
    QCOMPARE(mgr->time_view->events, QStringList{"LOGIN_IN"});
    QCOMPARE(mgr->time_view->values.last(), QVariant(true));
}

// Emits the route's signal directly, the one the frame's user button raises. The login dialog is
// hidden beforehand so that its staying hidden proves the user form was chosen instead.
void TestCenter::account_button_while_signed_in_shows_user_form() {
    parts.login->hide();
    emit mgr->route.sg_login(false);
    QVERIFY(parts.user_form);
    QVERIFY(parts.user_form->isVisible());
    QVERIFY(!parts.login->isVisible());
    // Signing out from the user form reaches the login dialog.
    emit parts.user_form->sig_loginout();
    QCOMPARE(parts.login->logouts, 1);
    parts.user_form->hide();
}

// A false result must make the controller call logout() on the account exactly once, clear the
// account line and send LOGIN_OUT with an invalid QVariant, where LOGIN_IN carried true.
void TestCenter::logout_result_clears_account_line() {
    const int before = mgr->account.logouts;
    emit parts.login->sg_login(false);
    QCOMPARE(mgr->account.logouts, before + 1);
    QVERIFY(frame->form()->label_user->text().isEmpty());
    QVERIFY(!frame->form()->label_space_value->isVisible());
    QCOMPARE(mgr->time_view->events.last(), QString("LOGIN_OUT"));
    QVERIFY(!mgr->time_view->values.last().isValid());
    // Both panes say that one must sign in, and either offers it.
    for (auto [pane, pages] : {std::make_pair("widget_category", "stackedWidget_category"),
                               std::make_pair("widget_course", "stackedWidget")}) {
        auto* panel = center->main_form()->findChild<QWidget*>(pane);
        QVERIFY(panel);
        QCOMPARE(panel->findChild<QStackedWidget*>(pages)->currentWidget()->objectName(), QString("page_signed_out"));
        // Hidden again in each round, so a visible dialog can only come from this pane's own
        // button.
        parts.login->hide();
        panel->findChild<QPushButton*>("pushButton_signin")->click();
        QVERIFY2(parts.login->isVisible(), pane);
    }
    parts.login->hide();
}

// Sign-out and reopening are separate steps. The dialog's logout slot and the account's logout()
// have run by the time request_relogin() returns, while the dialog appears later.
void TestCenter::relogin_reopens_login_after_delay() {
    mgr->account.logged_in = true;
    parts.login->hide();
    const int logouts = parts.login->logouts;
    mgr->request_relogin();
    QCOMPARE(parts.login->logouts, logouts + 1);
    QVERIFY(!mgr->account.logged_in);
    QVERIFY(!parts.login->isVisible());  // only after the delay
    // Keeps the event loop turning so that the delay can elapse, and passes as soon as the dialog
    // shows; ten seconds is only the upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(parts.login->isVisible(), 10000);
    QCOMPARE(parts.dialogs_created, 1);
    parts.login->hide();
}

// slot_about() hands nothing back, so the box is searched for among all the application's widgets.
void TestCenter::about_box() {
    center->slot_about();
    DialogAbout* about = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* d = qobject_cast<DialogAbout*>(w)) {
            about = d;
        }
    }
    QVERIFY(about);
    SkinForm* about_frame = mgr->frames.frame_of(about);
    QVERIFY(about_frame && about_frame->isVisible());
    // Framing moves the content's object name to the frame, and the name "about" is what brings
    // the 650 × 420 minimum.
    QCOMPARE(about_frame->objectName(), QString("about"));
    QCOMPARE(about_frame->minimumSize(), QSize(650, 420));
    QCOMPARE(about->form()->lb_version->text(), QString("UTO视频加密 4.1.5"));
    QCOMPARE(about->form()->lb_updatetime->text(), QString("2026.12.13"));
    QCOMPARE(about->form()->lb_company->text(), QString("出版社"));
    QCOMPARE(about->form()->stackedWidget->currentIndex(), 0);
    about->form()->pb_close->click();
    QVERIFY(!about_frame->isVisible());
    center->slot_about();  // the same box comes back
    QVERIFY(about_frame->isVisible());
    about->hide();
}

void TestCenter::update_signal_runs_prompts() {
    parts.prompts.clear();
    emit parts.thread->sg_update(true);
    // Waits instead of comparing at once, so the test also holds if the signal is delivered
    // through the event loop.
    QTRY_COMPARE(parts.prompts, QList<bool>{true});
}

void TestCenter::release_notes_shown_once() {
    MainForm* form = center->main_form();
    // A new user profile has not seen the notes (the start-up timer may have run already).
    mgr->settings.set_value("U_K_Information", false);
    form->slot_update_information();
    // A QPointer turns null if the pane is deleted, so the checks do not read a dangling pointer.
    QPointer<uto::PhotoPane> pane = form->information_pane();
    QVERIFY(pane && pane->isVisible());
    // The flag is already stored while the notes are still open; closing them is not what marks
    // them as seen.
    QVERIFY(mgr->settings.value("U_K_Information").toBool());
    // Signed out with no account remembered: closing the notes shows the sign-in.
    mgr->account.logged_in = false;
    parts.login->hide();
    pane->close();
    QVERIFY(parts.login->isVisible());
    parts.login->hide();
    // With the flag set, the second call must show nothing. The closed pane still exists, hidden,
    // and information_pane() keeps returning it.
    form->slot_update_information();
    QCOMPARE(form->information_pane(), pane.data());
    QVERIFY(!pane->isVisible());
}

// 1001 lies in Qt's range for user events, which starts at 1000. sendEvent() delivers before it
// returns, so the count can be compared straight away.
void TestCenter::quit_event_reaches_manager() {
    QEvent quit(QEvent::Type(1001));
    QApplication::sendEvent(qApp, &quit);
    QCOMPARE(mgr->quits, 1);
}

namespace {
// Global because a Qt message handler is a plain function and cannot carry a pointer to the test.
QStringList theme_warnings;
void record_warning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) {
        theme_warnings << text;
    }
}
}  // namespace

void TestCenter::themes_parse_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("compiled-in 100") << ":/utoencrypt100.css";
    QTest::newRow("100") << UTO_SOURCE_DIR "/Main/themes/utoencrypt100.css";
    QTest::newRow("200") << UTO_SOURCE_DIR "/Main/themes/utoencrypt200.css";
}

// Qt reports a stylesheet it cannot parse as a warning rather than an error. The sheet is
// therefore applied to the whole application and the frame repainted while record_warning is
// installed.
void TestCenter::themes_parse() {
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());
    const QString before = qApp->styleSheet();
    theme_warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(record_warning);
    qApp->setStyleSheet(sheet);
    frame->repaint();
    // Handler and old stylesheet are restored before the check, because a failing QVERIFY2 returns
    // at once and would leave both in place for later tests.
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(before);
    QVERIFY2(theme_warnings.isEmpty(), qPrintable(theme_warnings.join('\n')));
    // Every picture the theme names is in the resources.
    QRegularExpression url("url\\(([^)]+)\\)");
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        // Drops the quotes around the captured path: url(":/a.png") gives :/a.png.
        const QString picture = it.next().captured(1).remove('"');
        QVERIFY2(QFile::exists(picture), qPrintable(picture));
    }
}

void TestCenter::theme_path_by_scale_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::newRow("100 %, file beside") << 96.0 << QStringList{"utoencrypt100.css"} << "utoencrypt100.css";
    QTest::newRow("150 % uses the 100 file")
        << 144.0 << QStringList{"utoencrypt100.css", "utoencrypt200.css"} << "utoencrypt100.css";
    QTest::newRow("200 %") << 192.0 << QStringList{"utoencrypt100.css", "utoencrypt200.css"}
                           << "utoencrypt200.css";
    // The fallback is the compiled-in sheet, not the 100 file that lies in the folder.
    QTest::newRow("200 % without the file")
        << 192.0 << QStringList{"utoencrypt100.css"} << ":/utoencrypt100.css";
    QTest::newRow("no files") << 96.0 << QStringList{} << ":/utoencrypt100.css";
}

// Lays out bin and Main/themes as siblings in a temporary folder. The theme files are left empty,
// since only their presence should decide the choice.
void TestCenter::theme_path_by_scale() {
    QFETCH(double, dpi);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QDir(root.path()).mkpath("bin");
    QDir(root.path()).mkpath("Main/themes");
    for (const QString& f : files) {
        QFile file(root.filePath("Main/themes/" + f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const int scale = int(uto::dpi_scale_for(dpi) * 100);
    const QString path = uto::theme_path(root.filePath("bin"), scale);
    if (expected.startsWith(":")) {
        QCOMPARE(path, expected);
        QVERIFY(QFile::exists(path));
    } else {
        // Canonical paths are compared because the result may be spelled differently, for instance
        // with "..", and still name the same file.
        QCOMPARE(QFileInfo(path).canonicalFilePath(),
                 QFileInfo(root.filePath("Main/themes/" + expected)).canonicalFilePath());
    }
}

// The spy is attached before the controller is deleted, as the thread has to finish during that
// deletion. It records directly in the emitting thread, so no event loop is needed before
// counting.
void TestCenter::cleanupTestCase() {
    FakeThread* thread = parts.thread;
    QSignalSpy finished(thread, &QThread::finished);
    delete center;
    // The thread is joined before the manager goes, and the manager is gone.
    QCOMPARE(finished.size(), 1);
    QVERIFY(mgr_deleted);
    QVERIFY(!app_mgr);
    // The factory is a member of this test object, so it is uninstalled before the object goes
    // away.
    uto::set_center_parts(nullptr);
}

// Classes with Q_OBJECT are defined in this .cpp, so moc's output has to be included after them.
QTEST_MAIN(TestCenter)
#include "test_center.moc"

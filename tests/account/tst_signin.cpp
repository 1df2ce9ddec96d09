// Signing in from the window against a real course server: the dialog, the
// network module, the store and the title bar's account line.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <QtTest>
#include "account/accountparts.h"
#include "account/credentials.h"
#include "account/logindlg.h"
#include "account/secretstore.h"
#include "account/userform.h"
#include "frame/appdata.h"
#include "frame/center/maincenter.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinresources.h"
#include "messagerecorder.h"
#include "share/inet.h"
#include "testprofile.h"
#include "share/iuser.h"
#include "testserver.h"
#include "ui_skinform.h"

namespace {

// Answers inside the call itself: a write reports failure and a read reports nothing found, so the
// tests up to the remembered sign-in run without a stored password.
class NoKeychain : public uto::SecretStore {
public:
    void write(const QString&, const QString&, WriteDone done) override {
        if (done)
            done(false);
    }
    void read(const QString&, ReadDone done) override { done(false, QString()); }
    void remove(const QString&) override {}
};

// A keychain that answers only when the test lets it: shows that nothing
// waits for it, without measuring time.
class HeldKeychain : public uto::SecretStore {
public:
    void write(const QString& account, const QString& secret, WriteDone done) override {
        // The copy capture matters: account and secret are references that may be gone by the time
        // answer() runs the request.
        pending << [=] {
            secrets[account] = secret;
            if (done)
                done(true);
        };
    }
    void read(const QString& account, ReadDone done) override {
        // The lookup happens when the request is answered, not when it is made, so a write queued
        // earlier is already visible to it. An unknown account gives false and an empty string.
        pending << [=] { done(secrets.contains(account), secrets.value(account)); };
    }
    void remove(const QString& account) override {
        pending << [=] { secrets.remove(account); };
    }
    // Runs the requests oldest first. Each is taken off the list before it runs and the list is
    // checked again afterwards, so a request queued by a callback is answered in the same call.
    void answer() {
        while (!pending.isEmpty()) pending.takeFirst()();
    }
    QMap<QString, QString> secrets;
    QList<std::function<void()>> pending;
};

// Counts the event loops run inside a call: the old keychain wait ran one.
class NestedLoops : public QObject {
public:
    NestedLoops() {
        // A zero timer fires only once an event loop runs, so `ran` stays false through plain
        // straight-line code.
        QTimer::singleShot(0, this, [this] { ran = true; });
    }
    bool ran = false;
};

// Returns the first match, so it suits the tests where the main window's dialog is the only one;
// tests that build their own LoginDlg use that object directly. Null until the MainCenter exists.
LoginDlg* login_dialog() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<LoginDlg*>(widget))
            return dialog;
    }
    return nullptr;
}

}  // namespace

// Qt Test runs the slots in the order declared here, and the order counts: the sign-out test
// starts from the session that sign_in_fills_title_bar leaves open, and the last two tests replace
// the secret store.
class TestSignIn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void input_checks_data();
    void input_checks();
    void wrong_password_shows_server_text();
    void sign_in_fills_title_bar();
    void sign_out_from_the_window_ends_the_session();
    void refused_login_ends_the_session();
    void remembered_login_signs_in_by_itself_data();
    void remembered_login_signs_in_by_itself();
    void late_keychain_answer_keeps_what_was_typed_data();
    void late_keychain_answer_keeps_what_was_typed();

private:
    void sign_in(const QString& name, const QString& password);

    TestServer server;
    QTemporaryDir dir;
    MainCenter* center = nullptr;
    // Registered by address, so it has to stay alive until cleanupTestCase takes the registration
    // back.
    uto::AccountParts parts;
};

void TestSignIn::initTestCase() {
    QVERIFY2(server.start(), qPrintable(server.error()));
    // These figures come back in the title bar: 1610612736 / 1024³ = 1.5 gives "1.50 GB", 10485760
    // / 1024² = 10, times 8, gives the 80 in "80M", and the 25 of the product is the ecode value.
    QVERIFY(server.add_account("alice", "s3cret pass",
                               {"--product", "3000=25", "--quota", "1610612736", "--flow-size", "10485760"}));
    // An end time long past, for refused_login_ends_the_session.
    QVERIFY(server.add_account("lapsed", "lapsed pass", {"--flow-endtime", "2000-01-01T00:00:00"}));
    uto::set_secret_store(std::make_unique<NoKeychain>());
    uto::init_skin_resources();
    // Registered ahead of the MainCenter built further down, whose constructor already frames the
    // main window.
    uto::Mgr::set_skin_factory(&uto::create_skin);
    uto::set_center_parts(&parts);
    auto* mgr = program_manager(server.base_url(), dir);
    QVERIFY(mgr->find_module("NetWork"));
    app_mgr = mgr;
    global_data = new GData;
    center = new MainCenter;  // frames the main window and creates the login dialog
    QVERIFY(login_dialog());
    // Optional picture for a person to look at; the dialog is hidden again so that the tests start
    // from the same state with or without it.
    if (qEnvironmentVariableIsSet("UTO_SHOT_DIR")) {
        SkinForm* frame = app_mgr->skin()->frame_of(login_dialog());
        login_dialog()->show();
        frame->grab().save(qEnvironmentVariable("UTO_SHOT_DIR") + "/login.png");
        login_dialog()->hide();
    }
}

void TestSignIn::cleanupTestCase() {
    delete center;  // deletes the manager
    // Cleared only after the center is gone, and before the member it points to is destroyed.
    uto::set_center_parts(nullptr);
}

// Calls the click slot directly, so the dialog need not be visible. Input errors show their box
// before this returns; whatever depends on the server comes later and the caller has to wait for
// it.
void TestSignIn::sign_in(const QString& name, const QString& password) {
    LoginDlg* dialog = login_dialog();
    dialog->findChild<QLineEdit*>("le_username")->setText(name);
    dialog->findChild<QLineEdit*>("le_password")->setText(password);
    dialog->on_tb_login_clicked();
}

void TestSignIn::input_checks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("box");
    // Five characters as typed, but one once the blanks are trimmed, which is too short. The
    // password is filled in so that only the name can be at fault; the next row does the reverse
    // with the two-letter name "ab".
    QTest::newRow("one character between blanks") << "  a  "
                                                  << "x"
                                                  << "请正确输入用户名/邮箱/帐号";
    QTest::newRow("empty password") << "ab"
                                    << ""
                                    << "请输入登录密码";
}

void TestSignIn::input_checks() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, box);
    MessageRecorder boxes;
    sign_in(name, password);
    // No waiting here: the input checks answer within the click.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].text, box);
    QVERIFY(login_dialog()->findChild<QToolButton*>("tb_login")->isEnabled());
}

void TestSignIn::wrong_password_shows_server_text() {
    MessageRecorder boxes;
    sign_in("alice", "   ");  // blanks are a password: it is sent, and refused by the server
    // Disabled as soon as the request is out, so a second click cannot send another while the
    // first is pending.
    QVERIFY(!login_dialog()->findChild<QToolButton*>("tb_login")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 10000);
    QVERIFY2(!boxes.boxes()[0].text.isEmpty(), "the server's message is shown");
    QVERIFY(!app_mgr->user()->is_logged_in());
    QTRY_VERIFY(login_dialog()->findChild<QToolButton*>("tb_login")->isEnabled());
}

void TestSignIn::sign_in_fills_title_bar() {
    MessageRecorder boxes;
    // The spy must exist before the click, or a signal could be missed.
    QSignalSpy signed_in(login_dialog(), &LoginDlg::sg_login);
    // The blanks around the name are dropped, as the "alice" below shows, while the blank inside
    // the password must survive for the server to accept it.
    sign_in(" alice ", "s3cret pass");
    QVERIFY(signed_in.wait(10000));
    QCOMPARE(signed_in[0][0].toBool(), true);
    QCOMPARE(boxes.count(), 0);

    QVERIFY(app_mgr->user()->is_logged_in());
    QCOMPARE(app_mgr->user()->user_name(), std::string("alice"));
    QCOMPARE(global_data->value("upload_type").toInt(), 5);
    QVERIFY(!global_data->value("account_token").toString().isEmpty());

    auto* skin = dynamic_cast<uto::Skin*>(app_mgr->skin());
    Ui::SkinForm* bar = skin->main_frame()->form();
    QCOMPARE(bar->label_user->text(), QString("alice"));
    QCOMPARE(bar->label_space_value->text(), QString("1.50 GB"));
    QCOMPARE(bar->label_ecode_value->text(), QString("25"));
    QVERIFY(bar->label_uptype->text().contains("80M 上传弹性带宽"));
    QVERIFY(!bar->label_uptype->isHidden());
    if (qEnvironmentVariableIsSet("UTO_SHOT_DIR"))
        skin->main_frame()->grab().save(qEnvironmentVariable("UTO_SHOT_DIR") + "/signed_in.png");
}

namespace {

// Null when the module is absent or is no INet; the callers use the result unchecked, relying on
// the module check in initTestCase.
share::INet* network_module() {
    return dynamic_cast<share::INet*>(app_mgr->find_module("NetWork"));
}

}  // namespace

void TestSignIn::sign_out_from_the_window_ends_the_session() {
    QVERIFY(app_mgr->user()->is_logged_in());
    // Copied before signing out, since the module's own token is emptied by it.
    const QString token = QString::fromStdString(network_module()->access_token());
    // Shows that the token works now, so that the 401 at the end can only mean the session was
    // ended.
    QCOMPARE(server.status_of("/api/course/tree", token), 200);
    center->slot_login(false);  // the title bar's account button while signed in
    UserForm* form = nullptr;
    // Keeps the first UserForm found. allWidgets() lists hidden widgets too, hence the separate
    // visibility check.
    for (QWidget* widget : QApplication::allWidgets()) form = form ? form : qobject_cast<UserForm*>(widget);
    QVERIFY(form && form->isVisible());
    QTest::mouseClick(form->findChild<QToolButton*>("toolButton_loginout"), Qt::LeftButton);
    // The local state changes within the click; the module's token and the server's session follow
    // later and are polled for.
    QVERIFY(!app_mgr->user()->is_logged_in());
    QTRY_VERIFY_WITH_TIMEOUT(network_module()->access_token().empty(), 10000);
    // The macro evaluates its expression again on each try, so every round sends a fresh request
    // until the server refuses the token.
    QTRY_COMPARE_WITH_TIMEOUT(server.status_of("/api/course/tree", token), 401, 10000);
}

void TestSignIn::refused_login_ends_the_session() {
    MessageRecorder boxes;
    sign_in("lapsed", "lapsed pass");  // the server signs in an account whose bandwidth has run out
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 10000);
    QCOMPARE(boxes.boxes()[0].text, QString::fromUtf8("弹性带宽已经到期，请联系管理员!"));
    // Read from the store, which still holds the token after the refusal; the network module may
    // have emptied its own by now.
    const QString token = global_data->value("account_token").toString();
    QVERIFY(!token.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(network_module()->access_token().empty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(server.status_of("/api/course/tree", token), 401, 10000);
    QVERIFY(!app_mgr->user()->is_logged_in());
}

void TestSignIn::remembered_login_signs_in_by_itself_data() {
    QTest::addColumn<int>("answer_after_ms");
    QTest::newRow("keychain answers within the second") << 0;
    // With 1500 ms the moment for the automatic sign-in passes while the password is still
    // missing, so the late answer itself has to set it off.
    QTest::newRow("keychain answers after the second") << 1500;
}

void TestSignIn::remembered_login_signs_in_by_itself() {
    QFETCH(int, answer_after_ms);
    const QString digest = TestServer::password_digest("s3cret pass");
    // The store owns the keychain from the next line on; this plain pointer stays valid only until
    // another store is set.
    auto* keychain = new HeldKeychain;
    uto::set_secret_store(std::unique_ptr<uto::SecretStore>(keychain));
    uto::remember_credentials("alice", digest);
    // Carries out the queued requests, so the digest is in place before the dialog asks for it and
    // no request is left to upset the counts below.
    keychain->answer();
    MessageRecorder boxes;
    // Must come before the dialog: its timer has to be waiting already when the constructor runs.
    NestedLoops loops;
    LoginDlg dialog(true, true);  // as at start: remembered credentials, not shown
    // The dialog asked the keychain and went on: no event loop ran inside the
    // constructor, the name is there and the password comes with the answer.
    QVERIFY(!loops.ran);
    // The one request is the dialog's read.
    QCOMPARE(keychain->pending.size(), 1);
    QCOMPARE(dialog.findChild<QLineEdit*>("le_username")->text(), QString("alice"));
    QVERIFY(dialog.findChild<QLineEdit*>("le_password")->text().isEmpty());
    QVERIFY(dialog.findChild<QCheckBox*>("cb_save")->isChecked());
    QSignalSpy signed_in(&dialog, &LoginDlg::sg_login);
    if (answer_after_ms)
        QVERIFY(!signed_in.wait(answer_after_ms));  // nothing to sign in with yet
    keychain->answer();
    QCOMPARE(dialog.findChild<QLineEdit*>("le_password")->text(), digest);
    QVERIFY(signed_in.wait(10000));  // the remembered digest is sent as it is, not hashed again
    QCOMPARE(signed_in[0][0].toBool(), true);
    QCOMPARE(boxes.count(), 0);
    // The sign-in did not wait for remembering: the keychain still holds the
    // forget and the write, which land in that order.
    QCOMPARE(keychain->pending.size(), 2);
    keychain->answer();
    // In the other order the forget would have wiped the entry just written and this value would
    // be empty.
    QCOMPARE(keychain->secrets.value("alice"), digest);
    // One signal in total: the timer and the keychain's answer do not each start a sign-in.
    QCOMPARE(signed_in.size(), 1);
}

void TestSignIn::late_keychain_answer_keeps_what_was_typed_data() {
    QTest::addColumn<QString>("typed_name");      // empty: left as restored
    QTest::addColumn<QString>("typed_password");  // empty: nothing typed
    QTest::addColumn<QString>("password");        // in the field after the answer
    QTest::newRow("nothing typed: filled") << ""
                                           << ""
                                           << "remembered";
    QTest::newRow("password typed") << ""
                                    << "typed"
                                    << "typed";
    // The stored password belongs to alice, so with bob in the name field the answer must be
    // ignored and the field stay empty.
    QTest::newRow("another user name") << "bob"
                                       << ""
                                       << "";
}

void TestSignIn::late_keychain_answer_keeps_what_was_typed() {
    QFETCH(QString, typed_name);
    QFETCH(QString, typed_password);
    QFETCH(QString, password);
    auto* keychain = new HeldKeychain;
    // The secret is put in by hand, so the requests queued by remember_credentials can be thrown
    // away below; that call is still needed for the name the dialog restores.
    keychain->secrets["alice"] = "remembered";
    uto::set_secret_store(std::unique_ptr<uto::SecretStore>(keychain));
    uto::remember_credentials("alice", "remembered");
    // Leaves the read made by the dialog as the request to be answered.
    keychain->pending.clear();
    LoginDlg dialog(true, false);
    if (!typed_name.isEmpty())
        dialog.findChild<QLineEdit*>("le_username")->setText(typed_name);
    if (!typed_password.isEmpty())
        dialog.findChild<QLineEdit*>("le_password")->setText(typed_password);
    // The read was queued by the constructor, before the fields were changed, and is answered only
    // now: the dialog has to compare with what the fields hold at this moment.
    keychain->answer();
    QCOMPARE(dialog.findChild<QLineEdit*>("le_password")->text(), password);
}

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"

// The program against a broken or hostile server: the start-up configuration
// query, the sign-in and the account check each get every hostile reply
// through the real network module. The program stays up and says so in a box.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include "account/logindlg.h"
#include "account/secretstore.h"
#include "frame/appdata.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/net/getconfig.h"
#include "frame/net/netmgr.h"
#include "hostileserver.h"
#include "messagerecorder.h"
#include "share/iuser.h"
#include "testprofile.h"

namespace {

// Drops writes and removals and never calls a read's callback, so no remembered password can reach
// a dialog built here.
class NoKeychain : public uto::SecretStore {
public:
    void write(const QString&, const QString&, WriteDone) override {}
    void read(const QString&, ReadDone) override {}
    void remove(const QString&) override {}
};

// A sign-in reply the dialog accepts, so that the account check is sent.
std::string good_login() {
    return envelope(
        "{\"result\": {\"token\": \"t0k\", \"userInfo\": {\"id\": 7},"
        " \"uploadCfg\": {\"upload_type\": 5, \"flow_ip\": \"127.0.0.1:1\", \"flow_endtime\": \"\"}}}");
}

// Sets the body alone; whatever else a HostileReply holds keeps its default.
HostileReply reply_of(const std::string& body) {
    HostileReply reply;
    reply.body = body;
    return reply;
}

}  // namespace

class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hostile_replies_data();
    void hostile_replies();
    void wrong_member_types_data();
    void wrong_member_types();

private:
    // Each puts the text of the one box the request ended in into `box`.
    void configuration_query(QString& box);
    // The replies must be set on the server before the call, as the request goes out inside it. A
    // failed check returns from the helper only: `box` then keeps its earlier text and the caller
    // runs on to its own check.
    void sign_in(QString& box);

    HostileServer server;
    QTemporaryDir dir;
};

void TestHostile::initTestCase() {
    // Installed before the first LoginDlg is built; the unique_ptr hands the store over for good.
    uto::set_secret_store(std::make_unique<NoKeychain>());
    auto* mgr = program_manager(server.base_url(), dir);
    QVERIFY(mgr->find_module("NetWork"));
    app_mgr = mgr;
    global_data = new GData;
}

void TestHostile::configuration_query(QString& box) {
    MessageRecorder boxes;
    // A min_version left from an earlier step would fail the check below, which wants no value at
    // all.
    global_data->clear();
    GetConfig* job = NetMgr::instance()->create_job<GetConfig>();
    // The wait runs the event loop, which is what lets the reply arrive and the box come up.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 30000);
    // Called directly with this job's id before min_version is read, so the check covers what this
    // call does as well.
    NetMgr::instance()->slot_result(job->id);
    QVERIFY2(!global_data->value("min_version").isValid(), "nothing of the reply is kept");
    box = boxes.boxes()[0].text;
}

void TestHostile::sign_in(QString& box) {
    MessageRecorder boxes;
    LoginDlg dialog(true, false);
    QSignalSpy signed_in(&dialog, &LoginDlg::sg_login);
    dialog.findChild<QLineEdit*>("le_username")->setText("alice");
    dialog.findChild<QLineEdit*>("le_password")->setText("pass");
    dialog.on_tb_login_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 30000);
    // Polled, because the button may come back only after the box has been recorded.
    QTRY_VERIFY(dialog.findChild<QToolButton*>("tb_login")->isEnabled());
    // Counts the signal whatever its argument, so even an sg_login(false) would fail here.
    QCOMPARE(signed_in.count(), 0);
    QVERIFY(!app_mgr->user()->is_logged_in());
    box = boxes.boxes()[0].text;
}

void TestHostile::hostile_replies_data() {
    QTest::addColumn<int>("index");
    const QList<HostileCase> cases = hostile_cases();
    // A row carries just the position in the list; the test calls hostile_cases() again and
    // indexes it, so the list must come out in the same order on each call.
    for (int i = 0; i < cases.size(); ++i) QTest::newRow(cases[i].name) << i;
}

void TestHostile::hostile_replies() {
    QFETCH(int, index);
    const HostileCase hostile = hostile_cases()[index];
    server.answer("", hostile.reply);

    QString box;
    server.answer("/api/configs", hostile.reply);
    configuration_query(box);
    QVERIFY2(box.contains(hostile.says), qPrintable("configuration: " + box));

    server.answer("/api/login", hostile.reply);
    sign_in(box);
    QVERIFY2(box.contains(hostile.says), qPrintable("sign-in: " + box));

    // Takes the place of the hostile sign-in reply set above. With that one still there, the box
    // would come from the sign-in and the account check would go untested.
    server.answer("/api/login", reply_of(good_login()));
    server.answer("/api/account/check", hostile.reply);
    sign_in(box);
    QVERIFY2(box.contains(hostile.says), qPrintable("account check: " + box));
}

void TestHostile::wrong_member_types_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("box");
    const QString unreadable = "服务器返回了无法识别的回复，请稍后重试。";
    QTest::newRow("sign-in: result as an array") << "/api/login"
                                                 << "{\"result\": [1]}"
                                                 << "userInfo filed is emtpy !";
    // As text, uploadCfg has no upload_type to read, and the box reports type 0. The array in
    // userInfo does not bring up the userInfo box of the row above.
    QTest::newRow("sign-in: upload settings as text")
        << "/api/login"
        << "{\"result\": {\"userInfo\": [7], \"uploadCfg\": \"5\"}}"
        << "上传参数配置 up_type 0 不支持!";
    QTest::newRow("account check: id as an array") << "/api/account/check"
                                                   << "{\"account_id\": [7]}" << unreadable;
    QTest::newRow("account check: id as an object") << "/api/account/check"
                                                    << "{\"account_id\": {\"id\": 7}}" << unreadable;
    // 0 is a well-formed number, yet it gets the same box as an array or an object: it does not
    // count as an account id.
    QTest::newRow("account check: id 0") << "/api/account/check"
                                         << "{\"account_id\": 0}" << unreadable;
}

void TestHostile::wrong_member_types() {
    QFETCH(QString, path);
    QFETCH(QString, data);
    QFETCH(QString, box);
    server.answer("/api/login", reply_of(good_login()));
    // For an "/api/login" row this replaces the good reply set just before; for an
    // "/api/account/check" row the good reply stays, and the dialog gets as far as the check.
    server.answer(path.toStdString(), reply_of(envelope(data.toStdString())));
    QString shown;
    sign_in(shown);
    // Compares the whole text, spelling included, where hostile_replies only looks for a part of
    // it.
    QCOMPARE(shown, box);
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"

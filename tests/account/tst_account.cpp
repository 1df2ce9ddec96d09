// Signing in without the window: the reply steps, remembered credentials, the
// account readers, the configuration query and the version verdicts.
#include <functional>
#include <QSignalSpy>
#include <QtTest>
#include <json/value.h>
#include "account/credentials.h"
#include "account/loginreply.h"
#include "account/secretstore.h"
#include "account/user.h"
#include "modulehost.h"
#include "frame/gdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/initthread.h"
#include "messagerecorder.h"
#include "share/iconfig.h"
#include "version/versioncheck.h"

namespace {

// A fixed present passed to apply_login_reply(), so that expiry does not depend on the day the
// tests run. The good reply ends in 2027, after it; the expired case ends 13 hours before it.
const QDateTime kNow = QDateTime::fromString("2026-06-01T12:00:00", Qt::ISODate);

// Builds a fresh reply that is accepted as it stands. Each case changes its own copy, so an
// expected error comes from that one change.
Json::Value good_reply() {
    Json::Value root;
    Json::Value& r = root["result"];
    r["token"] = "tok";
    r["userInfo"]["id"] = 42;
    Json::Value& cfg = r["uploadCfg"];
    cfg["upload_type"] = 5;
    cfg["flow_ip"] = "127.0.0.1:17680";
    // Ten GiB does not fit in 32 bits. The cast names jsoncpp's own 64-bit type, since a plain
    // long long can be ambiguous between the Value constructors.
    cfg["flow_allspace"] = Json::Int64(10LL << 30);
    // Usage arrives as a negative number and is expected back as its size: -1 GiB reads as 1 GiB
    // used, leaving 10 - 1 = 9 GiB free.
    cfg["flow_usedspace"] = Json::Int64(-(1LL << 30));
    cfg["flow_size"] = 10485760;
    cfg["flow_endtime"] = "2027-01-01 00:00:00";
    Json::Value storage;
    // The quota that counts for object storage: 8 GiB less 2 used and 1 reserved leaves 5 GiB
    // free. With upload type 5 these numbers do not enter the space totals.
    storage["product_type"] = 4000;
    storage["total_count"] = Json::Int64(8LL << 30);
    storage["used_count"] = Json::Int64(-(2LL << 30));
    storage["outtime_count"] = Json::Int64(-(1LL << 30));
    r["accountProductState"].append(storage);
    Json::Value points;
    points["product_type"] = 3000;
    points["total_count"] = 100;
    points["used_count"] = -30;
    points["outtime_count"] = 5;
    r["accountProductState"].append(points);
    Json::Value consume, ad, start;
    // In a settings entry v1 is the name and v3 the value. The value lands in the store under the
    // group and the name joined by a hyphen, as in uto2_consume_type-mode.
    consume["v1"] = "mode";
    consume["v3"] = 2;
    start["v1"] = "start_time";
    // The blanks around the time are deliberate: the check expects a valid date and time, so the
    // text has to be trimmed before it is parsed.
    start["v3"] = " 2026-01-02 03:04:05 ";
    ad["v1"] = "ad_open";
    ad["v3"] = "1";
    r["accountCfgState"]["uto2_consume_type"].append(consume);
    r["accountCfgState"]["uto2_consume_type"].append(start);
    r["accountCfgState"]["uto2_ad_open"].append(ad);
    return root;
}

// One row of the login test: a change applied to the good reply, then what apply_login_reply()
// must report and leave in the store.
struct ReplyCase {
    const char* name;
    std::function<void(Json::Value&)> change;
    QString error;
    // Tells whether the reply contained a usable result at all. It stays true for later errors,
    // such as a missing userInfo or an expired bandwidth, so it does not mean that the sign-in
    // succeeded.
    bool has_result;
    // May be null; login_reply() then compares the error and has_result without looking at the
    // stored values.
    std::function<void(GData&)> check;
};

const QList<ReplyCase>& reply_cases() {
    static const QList<ReplyCase> cases = {
        {"complete, flow account", [](Json::Value&) {}, "", true,
         [](GData& s) {
             QCOMPARE(s.value("account_token").toString(), QString("tok"));
             QCOMPARE(s.value("busi_id").toLongLong(), 42LL);
             QCOMPARE(s.value("upload_type").toInt(), 5);
             QCOMPARE(s.total_space(), 10LL << 30);  // types 3 and up count the bandwidth space
             QCOMPARE(s.used_space(), 1LL << 30);
             QCOMPARE(s.free_space(), 9LL << 30);
             QCOMPARE(s.value("3000").toLongLong(), 65LL);  // 100 - |-30| - 5
             QCOMPARE(s.value("uto2_consume_type-mode").toLongLong(), 2LL);
             QCOMPARE(s.value("uto2_consume_type-start_time").toDateTime(),
                      QDateTime::fromString("2026-01-02T03:04:05", Qt::ISODate));
             QCOMPARE(s.ad_open(), true);
             QVERIFY(s.value("ali_bucket", "absent").toString() == "absent");  // stored, empty
         }},
        {"object storage quota", [](Json::Value& r) { r["result"]["uploadCfg"]["upload_type"] = 2; }, "",
         true,
         [](GData& s) {
             QCOMPARE(s.total_space(), 8LL << 30);
             QCOMPARE(s.used_space(), 2LL << 30);
             QCOMPARE(s.free_space(), 5LL << 30);  // reserved is |-1 GiB|
         }},
        {"not json", [](Json::Value& r) { r = Json::Value("<html>"); }, "解析Json错误!", false, nullptr},
        {"nested past the parser's limit",
         [](Json::Value& r) { r = Json::Value(std::string(200000, '[') + std::string(200000, ']')); },
         "解析Json错误!", false, nullptr},
        {"no result", [](Json::Value& r) { r.removeMember("result"); }, "login data, result filed is emtpy !",
         false, nullptr},
        {"no userInfo", [](Json::Value& r) { r["result"].removeMember("userInfo"); },
         "userInfo filed is emtpy !", true,
         [](GData& s) { QCOMPARE(s.value("account_token").toString(), QString("tok")); }},
        {"no uploadCfg", [](Json::Value& r) { r["result"].removeMember("uploadCfg"); },
         "uploadCfg filed is emtpy !", true, nullptr},
        {"upload type 0", [](Json::Value& r) { r["result"]["uploadCfg"]["upload_type"] = 0; },
         "上传参数配置 up_type 0 不支持!", true, nullptr},
        {"upload type 6", [](Json::Value& r) { r["result"]["uploadCfg"]["upload_type"] = 6; },
         "上传参数配置 up_type 6 不支持!", true, nullptr},
        {"bandwidth expired",
         [](Json::Value& r) { r["result"]["uploadCfg"]["flow_endtime"] = "2026-05-31T23:00:00"; },
         "弹性带宽已经到期，请联系管理员!", true, nullptr},
        {"bandwidth expired, date and time apart",
         [](Json::Value& r) { r["result"]["uploadCfg"]["flow_endtime"] = "2026-05-31 23:00:00"; },
         "弹性带宽已经到期，请联系管理员!", true, nullptr},
        {"empty end time", [](Json::Value& r) { r["result"]["uploadCfg"]["flow_endtime"] = "  "; }, "", true,
         nullptr},
        {"settings group missing",
         [](Json::Value& r) { r["result"]["accountCfgState"].removeMember("uto2_ad_open"); },
         "服务器参数配置uto2_ad_open未配置!", true, nullptr},
        {"no settings at all", [](Json::Value& r) { r["result"].removeMember("accountCfgState"); }, "", true,
         nullptr},
        {"members of the wrong type",
         [](Json::Value& r) {
             r["result"]["uploadCfg"]["upload_type"] = "5";
             r["result"]["accountProductState"][1]["total_count"] = Json::Value(Json::arrayValue);
         },
         "", true, [](GData& s) { QCOMPARE(s.value("3000").toLongLong(), -35LL); }},
        {"counts at the ends of 64 bits",
         [](Json::Value& r) {
             Json::Value& points = r["result"]["accountProductState"][1];
             points["total_count"] = Json::Int64(INT64_MIN);
             points["used_count"] = Json::Int64(INT64_MIN);
             r["result"]["uploadCfg"]["flow_usedspace"] = Json::Int64(INT64_MIN);
         },
         "", true,
         [](GData& s) {
             // Read as ±2^60: nothing the program works out of them wraps round.
             QCOMPARE(s.value("3000").toLongLong(), -(2LL << 60) - 5);  // -2^60 - |-2^60| - 5
             QCOMPARE(s.used_space(), 1LL << 60);
             QCOMPARE(s.free_space(), (10LL << 30) - (1LL << 60));
         }},
    };
    return cases;
}

// Answers when the test says so, in the order asked, as the keychain does.
class MemorySecrets : public uto::SecretStore {
public:
    // With false it plays a machine without a keychain: requests are still answered, but writes
    // report failure and reads find nothing.
    explicit MemorySecrets(bool available) : available(available) {}
    void write(const QString& account, const QString& secret, WriteDone done) override {
        // The copies matter: the step runs after the caller has returned, when references to the
        // account and secret could be gone. The availability flag is a member, so it is read when
        // the step runs.
        later([=] {
            if (available)
                secrets[account] = secret;
            // A caller of write() may pass no callback when it does not need the outcome.
            if (done)
                done(available);
        });
    }
    void read(const QString& account, ReadDone done) override {
        later([=] {
            done(available && secrets.contains(account), available ? secrets.value(account) : QString());
        });
    }
    void remove(const QString& account) override {
        // No availability check is needed, as a write without a keychain stores nothing that could
        // be removed.
        later([=] { secrets.remove(account); });
    }
    // Answers everything asked so far, in order.
    void answer() {
        while (!pending.isEmpty()) pending.takeFirst()();
    }
    bool available;
    QMap<QString, QString> secrets;
    // Requests not answered yet, oldest first. answer() takes a step off the list before running
    // it, so a callback may ask again; the new step goes to the end and is answered in the same
    // run.
    QList<std::function<void()>> pending;

private:
    void later(std::function<void()> step) { pending << std::move(step); }
};

// The password the keychain gives back for the remembered name, once it answers.
struct Restored {
    // Tells an answer of "not found" apart from no answer at all, which would otherwise both leave
    // found false.
    bool answered = false, found = false;
    QString password;
};

// Asks for the remembered password and returns with the answer already in hand. The callback holds
// a reference to a local variable, so it has to run before this function returns.
Restored restore_now(MemorySecrets* secrets) {
    Restored restored;
    const uto::RememberedLogin login = uto::remembered_login();
    uto::restore_password(login.user_name, [&restored](bool found, const QString& password) {
        restored = {true, found, password};
    });
    // This also carries out the writes and removals queued earlier, ahead of the read, so the
    // result reflects everything asked before it.
    secrets->answer();
    return restored;
}

}  // namespace

// Qt Test calls the private slots in the order declared, with initTestCase first and
// cleanupTestCase last, and runs a test once per row of its _data slot. The tests share the
// manager, its settings and the global store, so a test that depends on their contents sets or
// clears them itself.
class TestAccount : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void login_reply_data();
    void login_reply();
    void request_bodies();
    void check_reply_data();
    void check_reply();
    void password_value();
    void credentials_data();
    void credentials();
    void keychain_without_a_session_answers_no();
    void readers_data();
    void readers();
    void user_service();
    void configuration_query_data();
    void configuration_query();
    void version_verdicts_data();
    void version_verdicts();
    void version_prompts();

private:
    uto::Mgr* mgr = nullptr;
    // Kept so that configuration_query() can set the next reply and read the request that was
    // sent.
    FakeNet* net = nullptr;
};

void TestAccount::initTestCase() {
    mgr = new uto::Mgr;
    app_mgr = mgr;
    // Stands in for the network module with a successful call and an empty object as reply, so no
    // server is needed.
    net = new FakeNet(true, "{}");
    mgr->add_module(net);
    global_data = new GData;
}

void TestAccount::cleanupTestCase() {
    // Cleared before the manager is deleted, so the global pointer does not refer to a destroyed
    // object.
    app_mgr = nullptr;
    delete mgr;
}

void TestAccount::login_reply_data() {
    QTest::addColumn<int>("index");
    // The rows carry an index because a test column needs a type known to Qt's meta-type system,
    // which ReplyCase with its functions is not.
    for (int i = 0; i < reply_cases().size(); ++i) QTest::newRow(reply_cases()[i].name) << i;
}

void TestAccount::login_reply() {
    QFETCH(int, index);
    const ReplyCase& c = reply_cases()[index];
    Json::Value root = good_reply();
    c.change(root);
    // A case that turned the whole reply into a string means raw text. Writing it as JSON would
    // add quotes and make <html> a valid document, so the parse error would not be tested.
    const QString text = root.isString() ? QString::fromStdString(root.asString())
                                         : QString::fromStdString(uto::write_json(root));
    GData store;
    // A leftover from an earlier sign-in, planted to be wiped. It must go even when the reply is
    // refused, since this test runs for the failing cases too.
    store.set_value("stale", 1);
    const uto::LoginReplyResult result = uto::apply_login_reply(text, store, kNow);
    QCOMPARE(result.error, c.error);
    // Compared apart from the error because a refused reply can still leave data behind: without
    // userInfo the sign-in fails, yet the token is already stored.
    QCOMPARE(result.has_result, c.has_result);
    QVERIFY(!store.value("stale").isValid());  // every reply starts from an empty store
    if (c.check)
        c.check(store);
}

// The bodies are parsed back rather than compared as text, so member order and spacing may change
// freely while names, values and array positions are held.
void TestAccount::request_bodies() {
    Json::Value body;
    QVERIFY(uto::parse_json(uto::login_body("名字", "abc"), body));
    QCOMPARE(body["account"].asString(), std::string("名字"));
    QCOMPARE(body["product_type"].size(), 4u);
    QCOMPARE(body["config_key"][1].asString(), std::string("uto2_ad_open"));

    GData store;
    QVERIFY(uto::parse_json(uto::check_account_body(store), body));
    // An empty store yields 0 for the missing busi_id, so the body can be built before anything is
    // stored.
    QCOMPARE(body["busi_id"].asInt(), 0);
    QCOMPARE(body["version"].asInt(), 100);
}

// Two rules are held here: an account id must be a positive number, or text that reads as one
// after trimming, and a refused reply stores nothing.
void TestAccount::check_reply_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("account_id");  // stored; 0 when nothing is
    const QString unreadable = "服务器返回了无法识别的回复，请稍后重试。";
    QTest::newRow("number") << R"({"account_id": 9})"
                            << "" << 9;
    QTest::newRow("numeric text") << R"({"account_id": " 9 "})"
                                  << "" << 9;
    QTest::newRow("absent") << "{}"
                            << "check_call_back, account_id filed is emtpy !" << 0;
    QTest::newRow("not json") << "x"
                              << "check_call_back 解析Json错误!" << 0;
    // Well-formed brackets, but too deep for jsoncpp, which throws at its nesting limit. The
    // caller must get the ordinary parse message, not the exception.
    QTest::newRow("nested past the parser's limit")
        << QString(5000, '[') + QString(5000, ']') << "check_call_back 解析Json错误!" << 0;
    QTest::newRow("array") << R"({"account_id": [9]})" << unreadable << 0;
    QTest::newRow("object") << R"({"account_id": {"id": 9}})" << unreadable << 0;
    // jsoncpp converts true to 1, so without a check of the type this reply would sign in as
    // account 1.
    QTest::newRow("bool") << R"({"account_id": true})" << unreadable << 0;
    QTest::newRow("null") << R"({"account_id": null})" << unreadable << 0;
    QTest::newRow("zero") << R"({"account_id": 0})" << unreadable << 0;
    QTest::newRow("negative") << R"({"account_id": -4})" << unreadable << 0;
    QTest::newRow("text") << R"({"account_id": "abc"})" << unreadable << 0;
    // Valid JSON but no object. Looking up a member by name in an array is an error in jsoncpp, so
    // the kind of the reply has to be checked before the lookup.
    QTest::newRow("reply is an array") << "[1, 2]"
                                       << "check_call_back, account_id filed is emtpy !" << 0;
}

void TestAccount::check_reply() {
    QFETCH(QString, reply);
    QFETCH(QString, error);
    QFETCH(int, account_id);
    GData store;
    QCOMPARE(uto::apply_check_reply(reply, store), error);
    QCOMPARE(store.value("account_id", 0).toInt(), account_id);
    uto::User user;
    // User reads the global store, so the local one takes its place for this check and the shared
    // one is put back for the tests that follow.
    GData* shared = global_data;
    global_data = &store;
    QCOMPARE(user.is_logged_in(), error.isEmpty());  // success means signed in
    global_data = shared;
}

// The second argument says that the text is a remembered digest, the third that a digest is
// wanted. Typed "abc" becomes 32 hex characters, or stays "abc" when none is wanted.
void TestAccount::password_value() {
    const QString digest = "900150983cd24fb0d6963f7d28e17f72";
    QCOMPARE(uto::password_value("abc", false, true), digest);
    // Digesting a remembered value again would give a different text, and the stored password
    // would no longer match.
    QCOMPARE(uto::password_value(digest, true, true), digest);  // remembered: sent as stored
    QCOMPARE(uto::password_value("abc", false, false), QString("abc"));
    QCOMPARE(uto::password_value("   ", false, true).size(), 32);  // blanks are a password too
}

void TestAccount::credentials_data() {
    QTest::addColumn<bool>("keychain");
    QTest::newRow("with a keychain") << true;
    QTest::newRow("without a keychain") << false;
}

void TestAccount::credentials() {
    QFETCH(bool, keychain);
    // The raw pointer stays usable after ownership moves to set_secret_store(), because that store
    // remains installed until the next one is set. The test needs it to decide when the answers
    // come.
    auto* secrets = new MemorySecrets(keychain);
    uto::set_secret_store(std::unique_ptr<uto::SecretStore>(secrets));
    // The settings outlive a row, so each row first drops what the one before may have remembered.
    uto::forget_credentials();
    QCOMPARE(restore_now(secrets).found, false);

    uto::remember_credentials("alice", "d1g35t");
    QCOMPARE(uto::remembered_login().user_name, QString("alice"));  // the name at once
    QCOMPARE(uto::remembered_login().save, true);
    const Restored back = restore_now(secrets);
    QVERIFY(back.answered);
    // Both rows get an answer; what differs is its content. Without a keychain the answer is "not
    // found" with an empty password, while the user name is still remembered.
    QCOMPARE(back.found, keychain);
    QCOMPARE(back.password, keychain ? QString("d1g35t") : QString());
    QVERIFY(!mgr->config()->contains("cfg_busi_pwd"));  // never in the settings file

    // Forgetting then remembering the same name, as a new sign-in does: the
    // keychain answers in order, so the new value stays.
    uto::forget_credentials();
    // Nothing has been answered yet, so the removal, this write and the read that follows wait in
    // one queue. Were the removal to run after the write, the new password would be lost.
    uto::remember_credentials("alice", "n3w");
    QCOMPARE(restore_now(secrets).password, keychain ? QString("n3w") : QString());

    uto::forget_credentials();
    // The name and the flag are gone at once, before the keychain has answered; the secret itself
    // is removed when the queue is worked off below.
    QCOMPARE(uto::remembered_login().save, false);
    QVERIFY(uto::remembered_login().user_name.isEmpty());
    secrets->answer();
    QVERIFY(secrets->secrets.isEmpty());
}

void TestAccount::keychain_without_a_session_answers_no() {
    // The tests run without a desktop session bus: the real keychain must say no
    // (from the event loop, never inside the call), and the login then remembers
    // the user name only. Its answers come in the order asked.
    const auto store = uto::make_keychain_store("utoencrypt-test");
    // The callbacks write here by reference, so the test has to wait for both answers before it
    // ends.
    QStringList answers;
    store->write("alice", "d1g35t", [&](bool stored) { answers << QString("write %1").arg(stored); });
    // Removal has no callback, which is why three requests give two answers.
    store->remove("alice");
    store->read("alice", [&](bool found, const QString& secret) {
        answers << QString("read %1 %2").arg(found).arg(secret.isEmpty() ? "empty" : "secret");
    });
    // The event loop has not run since the requests, so an answer here would have come from inside
    // a call, where callers do not expect it.
    QVERIFY(answers.isEmpty());
    // Runs the event loop until the lists match or the default time limit passes. The inner
    // parentheses keep the macro from splitting the list at its comma.
    QTRY_COMPARE(answers, (QStringList{"write 0", "read 0 empty"}));
}

void TestAccount::readers_data() {
    // A QVariant column, so that a row can also hold an invalid value for a setting the server did
    // not send.
    QTest::addColumn<QVariant>("flow_size");
    QTest::addColumn<QString>("bandwidth");
    // One M stands for 131072 in flow_size and fractions are cut off: 131071 gives 0M, 131072
    // gives 1M and 10485760 / 131072 = 80 gives 80M.
    QTest::newRow("just under 1M") << QVariant(131071) << "0M";
    QTest::newRow("1M") << QVariant(131072) << "1M";
    QTest::newRow("80M") << QVariant(10485760) << "80M";
    QTest::newRow("absent") << QVariant() << "0M";
}

void TestAccount::readers() {
    QFETCH(QVariant, flow_size);
    QFETCH(QString, bandwidth);
    GData store;
    store.set_value("flow_size", flow_size);
    QCOMPARE(store.bandwidth_text(), bandwidth);

    store.set_value("upload_type", 5);
    store.set_value("flow_ip", " 10.1.2.3:80 ");
    // With type 5 both domains are built from flow_ip, whose surrounding blanks must not end up in
    // the URL.
    QCOMPARE(store.video_domain(), std::string("http://10.1.2.3:80/upload/"));
    QCOMPARE(store.image_domain(1), std::string("http://10.1.2.3:80/upload/"));
    QCOMPARE(store.image_domain(2), std::string("http://10.1.2.3:80/images/"));
    // An image kind other than 1 and 2 falls back to a bare slash, not to one of the two folders.
    QCOMPARE(store.image_domain(3), std::string("/"));
    store.set_value("upload_type", 2);
    store.set_value("ali_videodomain", "https://v.example/");
    QCOMPARE(store.video_domain(), std::string("https://v.example/"));
    store.set_value("upload_type", 7);
    // The addresses set above are still in the store, so this shows that the upload type alone
    // decides: an unknown one yields the fallback.
    QCOMPARE(store.video_domain(), std::string("/"));
}

void TestAccount::user_service() {
    uto::User user;
    QCOMPARE(user.user_name(), std::string("omrauser"));
    QCOMPARE(user.account_kind(), 2);
    // Zero and negative ids both count as signed out, matching check_reply(), where such ids are
    // refused.
    for (int id : {0, -3}) {
        global_data->set_value("account_id", id);
        QVERIFY(!user.is_logged_in());
    }
    global_data->set_value("account_id", 12);
    QVERIFY(user.is_logged_in());
    // Total first, then the two amounts taken from it: 3 GiB - 0.5 GiB - 1 GiB leaves the 1.50 GB
    // expected below.
    global_data->set_space(3LL << 30, 1LL << 29, 1LL << 30);
    QCOMPARE(uto::remaining_space_text(user.remaining_space()), QString("1.50 GB"));
    // An overdrawn account shows its negative balance instead of being held at zero.
    QCOMPARE(uto::remaining_space_text(-(1LL << 30)), QString("-1.00 GB"));
    QVERIFY(user.logout());
    QVERIFY(!user.is_logged_in());
}

void TestAccount::configuration_query_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("min_version");
    QTest::addColumn<QString>("current_version");
    // Without a matching entry the thread reports these two defaults. The "server defaults" row of
    // version_verdicts() shows that they neither block the program nor announce an update.
    QTest::newRow("no entries") << R"({"configs": []})"
                                << "100.0.0"
                                << "0.0.0";
    QTest::newRow("no configs member") << R"({"other": 1})"
                                       << "100.0.0"
                                       << "0.0.0";
    QTest::newRow("key in other case ignored")
        << R"({"configs": [{"tkey": "UTOencrypt_win_version", "value1": "9", "value2": "9"}]})"
        << "100.0.0"
        << "0.0.0";
    // The second entry replaces the first, its blanks are removed, and the null in value4 must not
    // spoil the rest of the entry.
    QTest::newRow("values trimmed, later duplicate wins")
        << R"({"configs": [{"tkey": "utoencrypt_win_version", "value1": "1"},
                           {"tkey": "utoencrypt_win_version", "value1": " 4.1.0 ", "value2": "4.2.0 ",
                            "value3": " http://d ", "value4": null}]})"
        << "4.1.0"
        << "4.2.0";
}

void TestAccount::configuration_query() {
    QFETCH(QString, reply);
    QFETCH(QString, min_version);
    QFETCH(QString, current_version);
    // The global store is shared between rows, so values from the previous reply must not pass for
    // this one's.
    global_data->clear();
    // Set before the thread object exists, since the test makes no separate call to start it and
    // the query may go out at once.
    net->reply = reply.toStdString();
    InitThread thread(mgr);
    QSignalSpy update(&thread, &InitThread::sg_update);
    QVERIFY(update.wait(5000));
    // A reply without a usable entry still counts as a successful query, which is why the rows
    // with defaults expect true as well.
    QCOMPARE(update[0][0].toBool(), true);
    QCOMPARE(thread.min_version(), min_version);
    QCOMPARE(thread.current_version(), current_version);
    QVERIFY(QString::fromStdString(net->received).contains("utoencrypt_win_version"));
}

void TestAccount::version_verdicts_data() {
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("min_version");
    QTest::addColumn<QString>("current_version");
    QTest::addColumn<int>("verdict");
    using V = uto::VersionVerdict;
    // The minimum is inclusive: an installed version equal to it is still supported.
    QTest::newRow("equal to minimum") << "4.1.5"
                                      << "4.1.5"
                                      << "4.1.5" << int(V::UpToDate);
    // The installed version is below both the minimum and the published one; the stricter verdict
    // has to win.
    QTest::newRow("below minimum") << "4.1.4"
                                   << "4.1.5"
                                   << "4.1.5" << int(V::Deprecated);
    // Versions are compared character by character: at the third part '1' sorts before '5', so
    // 4.1.10 counts as older than 4.1.5 and no update is announced.
    QTest::newRow("text order: 4.1.10 before 4.1.5") << "4.1.5"
                                                     << "4.0.0"
                                                     << "4.1.10" << int(V::UpToDate);
    QTest::newRow("newer published") << "4.1.5"
                                     << "4.0.0"
                                     << "4.1.6" << int(V::NewerAvailable);
    // These defaults rely on text order: "100.0.0" sorts before "4.1.5" because '1' comes before
    // '4'. Compared as numbers, 100 would exceed 4 and this installation would be judged
    // Deprecated.
    QTest::newRow("server defaults") << "4.1.5"
                                     << "100.0.0"
                                     << "0.0.0" << int(V::UpToDate);
}

void TestAccount::version_verdicts() {
    QFETCH(QString, installed);
    QFETCH(QString, min_version);
    QFETCH(QString, current_version);
    QFETCH(int, verdict);
    QCOMPARE(int(uto::judge_version(installed, min_version, current_version)), verdict);
}

void TestAccount::version_prompts() {
    QStringList opened, links;
    // Filled by position, so the order has to follow the members of the struct: installed, minimum
    // and published version, download and site address, then the callbacks. The two lambdas record
    // links shown and pages opened separately.
    uto::VersionPrompt prompt{"4.1.5",
                              "4.1.0",
                              "4.1.6",
                              "http://down",
                              "http://site",
                              nullptr,
                              [&](const QString& url) { links << url; },
                              [&](const QString& url) { opened << url; }};
    {
        // The number is the position of the button the recorder presses, here the second. Each
        // block has its own recorder, so boxes are counted from zero again.
        MessageRecorder boxes(1);
        // The result tells whether the program must end. A newer version by itself does not force
        // that, whichever way the check was started.
        QVERIFY(!uto::run_version_prompt(prompt, true));  // automatic: a link, no box
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(links, QStringList{"http://down"});
        QVERIFY(!uto::run_version_prompt(prompt, false));  // menu: a box, "前往" opens
        QCOMPARE(boxes.boxes()[0].text, QString("发现新版本 4.1.6，前往下载升级！"));
        QCOMPARE(opened, QStringList{"http://down"});
    }
    // Above the installed 4.1.5 in text order, so the version is now too old and a box appears
    // even in the automatic check.
    prompt.min_version = "4.2";
    {
        MessageRecorder boxes(0);  // "退出": nothing opened, still the end
        // Drops the page opened in the block above, so that the emptiness check speaks for this
        // box alone.
        opened.clear();
        QVERIFY(uto::run_version_prompt(prompt, true));
        QCOMPARE(boxes.boxes()[0].buttons, (QStringList{"退出", "前往"}));
        QVERIFY(opened.isEmpty());
    }
    prompt.min_version = "4.0";
    // Nothing newer is published now. The automatic check stays silent in that case, while the
    // same check from the menu owes the user an answer.
    prompt.current_version = "0.0.0";
    {
        MessageRecorder boxes(0);
        QVERIFY(!uto::run_version_prompt(prompt, true));
        QCOMPARE(boxes.count(), 0);
        QVERIFY(!uto::run_version_prompt(prompt, false));
        QCOMPARE(boxes.boxes()[0].text, QString("当前版本为： v 4.1.5 \n请上官网查看最新版本http://site"));
        // Button 0 leads to the site in this box, whereas in the box for an outdated version it
        // was the one to quit.
        QCOMPARE(opened, QStringList{"http://site"});
    }
}

// Creates a QCoreApplication instead of a GUI one: timers and the event loop work without a
// display, but no test here may create a widget.
QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"

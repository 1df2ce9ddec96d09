// The network module against a real course server on a loopback port.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include "apiclient.h"
#include "netfixture.h"
#include "share/inet.h"
#include "testserver.h"

namespace {

// Builds the JSON record of a catalogue node. account_id is 0, which matches neither signed-in
// account because initTestCase requires both ids to be above 0, so the tests rely on the token to
// say who owns the record. A parent of "0" puts the node at the top level.
QJsonObject node(const QString& uuid, const QString& parent, int category, const QString& name,
                 int order = 1) {
    return {{"account_id", 0},    {"uuid", uuid},    {"parent_uuid", parent}, {"category", category},
            {"name", name},       {"on_sale", 0},    {"discrible", ""},       {"status", 0},
            {"order_num", order}, {"file_path", ""}, {"files_num", 0},        {"files_size", 0}};
}

// Builds a file record attached to the node named by holder. The order_num of 999 is relied on
// later: other_account expects to read it back unchanged. size is 64-bit because one test sends
// more bytes than an int can hold.
QJsonObject file(const QString& uuid, const QString& holder, const QString& name, qint64 size, int type = 0) {
    return {{"account_id", 0},
            {"uuid", uuid},
            {"course_uuid", holder},
            {"name", name},
            {"md5", "abc"},
            {"src_md5", "def"},
            {"size", size},
            {"duration", 61},
            {"on_sale", 0},
            {"discrible", ""},
            {"status", 0},
            {"order_num", 999},
            {"file_path", "/v/a"},
            {"file_type", type},
            {"uto_path", "/o/a.uto6"},
            {"upload_key", "1-" + uuid + ".uto6"},
            {"upload_finished", 1},
            {"download_url", "http://h/upload/1-" + uuid + ".uto6"}};
}

// Wraps one record in the array form that the list calls take, so list_of("files", f) gives
// {"files":[f]}. Requests with several records build the array by hand.
std::string list_of(const char* key, const QJsonObject& item) {
    return dump({{key, QJsonArray{item}}});
}

// Finds a node by uuid anywhere below a {myself, children} array.
QJsonObject find_branch(const QJsonArray& branches, const QString& uuid) {
    // Depth-first search that returns the whole branch, children included, so callers can go on
    // walking from it. An empty object means not found; a match is never empty because it holds at
    // least "myself".
    for (const auto& b : branches) {
        const QJsonObject branch = b.toObject();
        if (branch["myself"].toObject()["uuid"].toString() == uuid)
            return branch;
        const QJsonObject inner = find_branch(branch["children"].toArray(), uuid);
        if (!inner.isEmpty())
            return inner;
    }
    return {};
}

}  // namespace

// One server and two signed-in modules, alice and bob, are shared by the test slots, which Qt Test
// runs in declaration order between initTestCase and cleanupTestCase. Records stay on the server
// from one test to the next, so each test makes its own uuids. Tests that sign in, sign out or
// count sign-in requests build a separate module and FakeMgr, which leaves the shared sessions and
// their counters alone.
class TestNetwork : public QObject {
    Q_OBJECT

    TestServer server;
    // The loader and the managers are declared before the modules, so they are destroyed after
    // them. Keep that order, since members are destroyed in reverse.
    ModuleLoader loader;
    FakeMgr alice_mgr, bob_mgr;
    std::unique_ptr<share::INet> alice, bob;
    int alice_id = 0, bob_id = 0;

    // Creates a module bound to the given manager. An empty course_address means that both
    // addresses point at the one test server.
    std::unique_ptr<share::INet> make_module(FakeMgr& mgr, const QString& course_address = {}) {
        return loader.make(mgr, server.base_url(),
                           course_address.isEmpty() ? server.base_url() : course_address);
    }

    // Signs in and returns the account id from the reply. A refused login gives 0, and so does a
    // reply without an id, because toInt() falls back to 0; callers therefore check for a value
    // above 0.
    int sign_in(share::INet* net, const QString& name, const QString& password) {
        std::string result;
        if (!net->login(login_body(name, password), result))
            return 0;
        return parse(result)["result"].toObject()["userInfo"].toObject()["id"].toInt();
    }

    // Takes the outcome of a call together with its result text. In
    // call_ok(net->get_course(result), result) the second argument is a reference, so the text is
    // read only after the call has filled it. A failed call is logged and gives an object with
    // only "failed", so later lookups find empty values and the comparisons fail instead of
    // crashing.
    QJsonObject call_ok(bool ok, const std::string& result) {
        if (!ok)
            qWarning("call failed: %s", result.c_str());
        return ok ? parse(result) : QJsonObject{{"failed", QString::fromStdString(result)}};
    }

private slots:
    void initTestCase() {
        // The product counts given here, 12 for 3000 and 3 for 5000, are the ones
        // login_reply_shape expects back.
        QVERIFY2(server.add_account("alice", "alice-pass", {"--product", "3000=12", "--product", "5000=3"}),
                 qPrintable(server.error()));
        QVERIFY2(server.add_account("bob", "bob-pass"), qPrintable(server.error()));
        // carol is kept for refused_token_asks_for_sign_in, which changes her password and so ends
        // all her sessions. Doing that to alice or bob would break the shared modules.
        QVERIFY(server.add_account("carol", "carol-pass"));
        // The four strings come back as value1 to value4, so configs_before_sign_in looks for
        // "4.2.0" in value2.
        QVERIFY(
            server.set_config("utoencrypt_win_version", {"4.0.0", "4.2.0", "http://example.com/d", "说明"}));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QString error;
        QVERIFY2(loader.load(&error), qPrintable(error));
        alice = make_module(alice_mgr);
        bob = make_module(bob_mgr);
        QVERIFY(alice && bob);
        QCOMPARE(QString::fromStdString(alice->name()), QString("NetWork"));
        alice_id = sign_in(alice.get(), "alice", "alice-pass");
        bob_id = sign_in(bob.get(), "bob", "bob-pass");
        // Different ids matter here: the tests of access between accounts would prove nothing if
        // both modules were signed in as the same one.
        QVERIFY(alice_id > 0 && bob_id > 0 && alice_id != bob_id);
    }

    // Each row runs login() once. The wrong password is the right one less its last character,
    // which would expose a comparison by prefix, and bob's password with alice's name would expose
    // a check that ignores whose password it is.
    void login_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right password") << "alice"
                                        << "alice-pass" << true;
        QTest::newRow("wrong password") << "alice"
                                        << "alice-pas" << false;
        QTest::newRow("another account's password") << "alice"
                                                    << "bob-pass" << false;
        QTest::newRow("unknown name") << "nobody"
                                      << "alice-pass" << false;
        QTest::newRow("empty password") << "alice"
                                        << "" << false;
    }

    void login() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        // A manager of its own lets the sign-in request count below cover this one attempt only.
        FakeMgr mgr;
        auto net = make_module(mgr);
        std::string body = login_body(name, password);
        // The body is written by hand so that the password field is really an empty string,
        // whatever login_body makes of empty input.
        if (password.isEmpty())
            body = dump({{"account", name}, {"password", ""}});
        std::string result;
        QCOMPARE(net->login(body, result), ok);
        // The module must hold a token exactly when the login succeeded.
        QCOMPARE(net->access_token().empty(), !ok);
        if (!ok) {
            // On failure the result has to be a plain message for the user, so it may be neither
            // empty nor a raw JSON object.
            QVERIFY(!QString::fromStdString(result).isEmpty());
            QVERIFY2(!QString::fromStdString(result).startsWith('{'), result.c_str());
        }
        // A wrong password is an answer to the user, not a lost session, so it must not trigger a
        // request to sign in again.
        QCOMPARE(mgr.relogins.load(), 0);
    }

    void login_reply_shape() {
        std::string result;
        FakeMgr mgr;
        auto net = make_module(mgr);
        QVERIFY(net->login(login_body("alice", "alice-pass"), result));
        const QJsonObject r = parse(result)["result"].toObject();
        // The token in the reply and the one the module keeps for later calls must be the same.
        QCOMPARE(r["token"].toString().toStdString(), net->access_token());
        QCOMPARE(r["userInfo"].toObject()["id"].toInt(), alice_id);
        const QJsonObject cfg = r["uploadCfg"].toObject();
        QCOMPARE(cfg["upload_type"].toInt(), 5);
        // Only the presence of these keys is checked; the key name is passed as the failure
        // message so that a missing one can be identified.
        for (const char* key : {"ali_accessid", "ali_accesskeysecret", "ali_bucket", "ali_endpoint",
                                "ali_imgdomain", "ali_videodomain", "ali_savepath", "qiniu_accesskey",
                                "qiniu_bucket", "qiniu_imgdomain", "qiniu_secretkey", "qiniu_videodomain",
                                "flow_ip", "flow_allspace", "flow_size", "flow_usedspace", "flow_endtime"})
            QVERIFY2(cfg.contains(key), key);
        QCOMPARE(cfg["flow_ip"].toString(), server.address());
        // Indexing by product_type makes the checks independent of the order in the reply. A
        // missing product gives an empty object, whose count reads as 0 and fails the comparison.
        QMap<int, QJsonObject> products;
        for (const auto& p : r["accountProductState"].toArray())
            products[p.toObject()["product_type"].toInt()] = p.toObject();
        QCOMPARE(products[3000]["total_count"].toInt(), 12);
        QCOMPARE(products[5000]["total_count"].toInt(), 3);
        // Compared as doubles because toInt() returns 0 for a number outside the int range, and
        // two such zeros would look equal.
        QCOMPARE(products[4000]["total_count"].toDouble(), cfg["flow_allspace"].toDouble());
        const QJsonObject state = r["accountCfgState"].toObject();
        QCOMPARE(state["uto2_ad_open"].toArray()[0].toObject()["v1"].toString(), QString("ad_open"));
        QCOMPARE(state["uto2_ad_open"].toArray()[0].toObject()["v3"].toString(), QString("1"));
        QVERIFY(state["uto2_consume_type"].isArray());

        QVERIFY(net->check_account(dump({{"busi_id", alice_id}, {"version", 100}}), result));
        QCOMPARE(parse(result)["account_id"].toInt(), alice_id);
        // Whatever id the body claims, the answer is the token's account.
        QVERIFY(net->check_account(dump({{"busi_id", bob_id}, {"version", 100}}), result));
        QCOMPARE(parse(result)["account_id"].toInt(), alice_id);
    }

    // No sign-in takes place here, so the test also shows that configs can be read without a
    // token.
    void configs_before_sign_in() {
        FakeMgr mgr;
        auto net = make_module(mgr);
        std::string result;
        QVERIFY(net->get_configs(dump({{"keys", QJsonArray{"utoencrypt_win_version", "absent"}}}), result));
        const QJsonArray configs = parse(result)["configs"].toArray();
        // The unknown key "absent" is left out of the answer and does not make the call fail, so
        // two requested keys give one entry.
        QCOMPARE(configs.size(), 1);
        const QJsonObject entry = configs[0].toObject();
        QCOMPARE(entry["tkey"].toString(), QString("utoencrypt_win_version"));
        QCOMPARE(entry["value2"].toString(), QString("4.2.0"));
        QCOMPARE(entry["value4"].toString(), QString("说明"));
        // Changed while the server is running, to show that the next request sees the new value.
        // Only one string is given this time, so value2 must be reset and not keep "4.2.0".
        QVERIFY(server.set_config("utoencrypt_win_version", {"4.1.0"}));
        QVERIFY(net->get_configs(dump({{"keys", QJsonArray{"utoencrypt_win_version"}}}), result));
        const QJsonObject changed = parse(result)["configs"].toArray()[0].toObject();
        QCOMPARE(changed["value1"].toString(), QString("4.1.0"));
        // isNull() is true for a JSON null but not for a missing key, so the field has to be
        // present even when it has no value.
        QVERIFY(changed["value2"].isNull());
    }

    // Texts that break careless quoting, escaping or encoding. The emoji lies outside the basic
    // plane, so it takes two QChars and four UTF-8 bytes; the long row is 10000 characters of
    // three bytes each, 30000 bytes in UTF-8.
    void stored_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QString("it's \"quoted\" \\ back");
        QTest::newRow("sql") << QString("x'); DROP TABLE nodes; --");
        QTest::newRow("emoji and cjk") << QString::fromUtf8("课程 🎬 第一章");
        QTest::newRow("long") << QString(10000, QChar(0x4e2d));
        QTest::newRow("control chars") << QString("line1\nline2\ttab");
    }

    // Sends the same text in four fields and reads it back through the catalogue, so each field
    // must survive both JSON and storage unchanged.
    void stored_texts() {
        QFETCH(QString, text);
        const QString uuid = new_uuid();
        QJsonObject course = node(uuid, "0", 8, text);
        course["discrible"] = text;
        course["remark1"] = text;
        course["remark2"] = text;
        std::string result;
        QVERIFY(alice->add_course_ex(dump({{"course", course}}), result));
        const QJsonObject back =
            find_branch(call_ok(alice->get_course(result), result)["course_tree"].toArray(), uuid);
        const QJsonObject myself = back["myself"].toObject();
        for (const char* key : {"name", "discrible", "remark1", "remark2"})
            QCOMPARE(myself[key].toString(), text);
        QCOMPARE(myself["category"].toInt(), 8);
    }

    // Builds cat, sub, course and chapter, each below the one before, with categories 6 to 9, then
    // checks nesting, renaming, moving and the refusal of a cycle.
    void catalogue_tree() {
        const QString cat = new_uuid(), sub = new_uuid(), course = new_uuid(), chapter = new_uuid();
        std::string result;
        QVERIFY(alice->add_course(list_of("courses", node(cat, "0", 6, "分类", 3)), result));
        QVERIFY(alice->add_course(list_of("courses", node(sub, cat, 7, "子分类")), result));
        QVERIFY(alice->add_course_ex(dump({{"course", node(course, sub, 8, "课程")}}), result));
        QVERIFY(alice->add_course(list_of("courses", node(chapter, course, 9, "第一章")), result));
        // The uuid is already taken, so adding it again must fail and not overwrite the first
        // node; order_num is still 3 in the check that follows.
        QVERIFY(!alice->add_course(list_of("courses", node(cat, "0", 6, "again")), result));

        const QJsonArray tree = call_ok(alice->get_course(result), result)["course_tree"].toArray();
        const QJsonObject top = find_branch(tree, cat);
        QCOMPARE(top["myself"].toObject()["order_num"].toInt(), 3);
        QCOMPARE(top["myself"].toObject()["parent_uuid"].toString(), QString("0"));
        // The parents are new in this test and have one child each, so index 0 is enough and no
        // search is needed.
        const QJsonObject second = top["children"].toArray()[0].toObject();
        QCOMPARE(second["myself"].toObject()["uuid"].toString(), sub);
        QCOMPARE(second["children"].toArray()[0].toObject()["myself"].toObject()["uuid"].toString(), course);
        // Chapters belong to the course page, not to the catalogue.
        QVERIFY(find_branch(tree, chapter).isEmpty());

        // Renaming and moving a course; a node cannot move below itself.
        QJsonObject moved = node(course, cat, 8, "改名");
        QVERIFY(alice->update_course_ex(dump({{"course", moved}, {"refresh", false}}), result));
        // sub is a child of cat, so putting cat below sub would form a ring that is cut off from
        // the top level.
        QJsonObject loop = node(cat, sub, 6, "分类");
        QVERIFY(!alice->update_course(list_of("courses", loop), result));
        // Read after both updates. Finding the course below cat shows that the move was stored and
        // also that the refused one did not detach the branch.
        const QJsonArray after = call_ok(alice->get_course(result), result)["course_tree"].toArray();
        QCOMPARE(find_branch(after, course)["myself"].toObject()["name"].toString(), QString("改名"));
        QCOMPARE(find_branch(after, course)["myself"].toObject()["parent_uuid"].toString(), cat);
    }

    // Puts a video in a section two levels below the course and a cover on the course itself, then
    // reads them through both forms of get_course_list.
    void course_files_tree_and_flat_list() {
        const QString course = new_uuid(), chapter = new_uuid(), section = new_uuid();
        const QString video = new_uuid(), cover = new_uuid();
        std::string result;
        QVERIFY(alice->add_course_ex(dump({{"course", node(course, "0", 8, "c")}}), result));
        // Parent and child travel in one request, with the chapter listed before the section that
        // names it as parent.
        QVERIFY(alice->add_course(
            dump({{"courses", QJsonArray{node(chapter, course, 9, "章"), node(section, chapter, 10, "节")}}}),
            result));
        QVERIFY(alice->add_files(list_of("files", file(video, section, "a.mp4", 1000)), result));
        // A new cover sent with its course, naming a holder that does not exist.
        QJsonObject picture = file(cover, new_uuid(), "cover.png", 10, 3);
        QVERIFY(alice->update_course_ex(dump({{"course", node(course, "0", 8, "c")}, {"image", picture}}),
                                        result));

        QVERIFY(alice->get_course_list(dump({{"course_uuid", course}, {"no_tree", false}}), result));
        const QJsonObject tree = parse(result)["files_tree"].toObject();
        QCOMPARE(tree["myself"].toObject()["uuid"].toString(), course);
        // Only the cover is here, although its record named another holder: an image sent with a
        // course has to be attached to that course. The video appears further down, with its
        // section.
        QCOMPARE(tree["files"].toArray().size(), 1);
        QCOMPARE(tree["files"].toArray()[0].toObject()["file_type"].toInt(), 3);
        const QJsonObject ch = tree["children"].toArray()[0].toObject();
        QCOMPARE(ch["myself"].toObject()["uuid"].toString(), chapter);
        const QJsonObject sec = ch["children"].toArray()[0].toObject();
        QCOMPARE(sec["myself"].toObject()["category"].toInt(), 10);
        const QJsonObject stored = sec["files"].toArray()[0].toObject();
        QCOMPARE(stored["uuid"].toString(), video);
        QCOMPARE(stored["course_uuid"].toString(), section);
        QCOMPARE(stored["upload_finished"].toInt(), 1);
        // file() sends no id, so a positive one must have been assigned on storing. Renaming a
        // file depends on this id.
        QVERIFY(stored["id"].toInt() > 0);

        // With no_tree set, the answer covers one level only: the chapter's section is listed, but
        // the video inside that section is not, hence zero files.
        QVERIFY(alice->get_course_list(dump({{"course_uuid", chapter}, {"no_tree", true}}), result));
        const QJsonObject flat = parse(result);
        QCOMPARE(flat["courses"].toArray().size(), 1);
        QCOMPARE(flat["courses"].toArray()[0].toObject()["uuid"].toString(), section);
        QCOMPARE(flat["files"].toArray().size(), 0);
        // An unknown node is an error, not an empty list, so callers can tell a missing node from
        // one without children.
        QVERIFY(!alice->get_course_list(dump({{"course_uuid", new_uuid()}, {"no_tree", true}}), result));
    }

    // Checks used_space by differences, because files left by earlier tests already count towards
    // alice's total.
    void file_changes_follow_used_space() {
        const QString course = new_uuid(), section = new_uuid(), other = new_uuid();
        const QString a = new_uuid(), b = new_uuid();
        std::string result;
        QVERIFY(alice->add_course_ex(dump({{"course", node(course, "0", 8, "c")}}), result));
        QVERIFY(alice->add_course(
            dump({{"courses", QJsonArray{node(section, course, 9, "s"), node(other, course, 9, "o")}}}),
            result));
        const qint64 before = parse(result).isEmpty() ? 0 : 0;
        // A file of size 0 adds nothing, so its reply serves as a reading of the current total.
        QVERIFY(alice->add_files(list_of("files", file(a, section, "a", 0)), result));
        const qint64 base = qint64(parse(result)["used_space"].toDouble()) + before;
        QVERIFY(alice->add_files(dump({{"files", QJsonArray{file(b, section, "b", 3000000000LL)}}}), result));
        QCOMPARE(qint64(parse(result)["used_space"].toDouble()), base + 3000000000LL);

        // Moving, re-ordering and renaming.
        QJsonObject moved = file(b, other, "b", 3000000000LL);
        moved["id"] = 1;
        QVERIFY(alice->update_files(list_of("files", moved), result));
        QVERIFY(alice->update_files_order_num(
            list_of("files", QJsonObject{{"account_id", 0}, {"uuid", b}, {"order_num", 7}}), result));
        QVERIFY(alice->get_course_list(dump({{"course_uuid", other}, {"no_tree", true}}), result));
        QJsonObject stored = parse(result)["files"].toArray()[0].toObject();
        QCOMPARE(stored["uuid"].toString(), b);
        QCOMPARE(stored["order_num"].toInt(), 7);
        // Renaming addresses the file by its numeric id, not its uuid, which is why the listing
        // had to be read first.
        QVERIFY(alice->update_file_name(
            list_of("files", QJsonObject{{"id", stored["id"]}, {"name", "新名字"}}), result));
        QVERIFY(alice->get_course_list(dump({{"course_uuid", other}, {"no_tree", true}}), result));
        QCOMPARE(parse(result)["files"].toArray()[0].toObject()["name"].toString(), QString("新名字"));
        // Updating a uuid that was never added must fail and not create the file.
        QVERIFY(!alice->update_files(list_of("files", file(new_uuid(), other, "x", 1)), result));

        // delete_course_ex removes a file when the body has "uuid" and a node when it has
        // "course_uuid", as in subtree_deletion. Getting back to exactly base also shows that the
        // move, reorder and rename did not count the 3000000000 bytes twice.
        QVERIFY(alice->delete_course_ex(dump({{"account_id", 0}, {"uuid", b}}), result));
        QCOMPARE(qint64(parse(result)["used_space"].toDouble()), base);
        QVERIFY(!alice->delete_course_ex(dump({{"account_id", 0}, {"uuid", b}}), result));
    }

    // Deleting the top node must take everything below it, including a file three levels further
    // down, and give back that file's space.
    void subtree_deletion() {
        const QString cat = new_uuid(), course = new_uuid(), chapter = new_uuid(), section = new_uuid();
        std::string result;
        QVERIFY(alice->add_course(list_of("courses", node(cat, "0", 6, "cat")), result));
        QVERIFY(alice->add_course_ex(dump({{"course", node(course, cat, 8, "c")}}), result));
        QVERIFY(alice->add_course(
            dump({{"courses", QJsonArray{node(chapter, course, 9, "ch"), node(section, chapter, 10, "s")}}}),
            result));
        QVERIFY(alice->add_files(list_of("files", file(new_uuid(), section, "v", 5000)), result));
        // Taken after the file was added, so it includes the 5000 bytes that the deletion must
        // release.
        const qint64 with = qint64(parse(result)["used_space"].toDouble());
        QVERIFY(alice->delete_course_ex(dump({{"account_id", 0}, {"course_uuid", cat}}), result));
        QCOMPARE(qint64(parse(result)["used_space"].toDouble()), with - 5000);
        // Each node is asked for by itself, because a child left behind without its parent would
        // not show up in a tree.
        for (const QString& gone : {cat, course, chapter, section})
            QVERIFY(!alice->get_course_list(dump({{"course_uuid", gone}, {"no_tree", true}}), result));
    }

    // The key for a video must be the same on every request, and must differ between videos and
    // between accounts.
    void content_keys() {
        const QString video = new_uuid();
        // Returns an empty string when the call fails. version is optional and is written only on
        // success.
        auto key_of = [](share::INet* net, const QString& uuid, int* version = nullptr) {
            std::string result;
            if (!net->get_crypt_key(
                    dump({{"busi_id", 1}, {"busi_tag", 2019}, {"course_id", -1}, {"video_uuid", uuid}}),
                    result))
                return QString();
            if (version)
                *version = parse(result)["video_version"].toInt();
            return parse(result)["crypt_key"].toString();
        };
        int version = 0;
        const QString first = key_of(alice.get(), video, &version);
        // The length check also rules out a failed call, so the equality checks that follow cannot
        // pass on two empty strings.
        QCOMPARE(first.size(), 64);
        QVERIFY(version > 0);
        QCOMPARE(key_of(alice.get(), video), first);
        QVERIFY(key_of(alice.get(), new_uuid()) != first);
        // Another account asking for the same video never receives this key.
        const QString other = key_of(bob.get(), video);
        // Without this check a failed call by bob would give an empty string and satisfy the
        // inequality for the wrong reason.
        QVERIFY(!other.isEmpty());
        QVERIFY(other != first);
        // Asked again after bob's request, to show that it did not replace alice's key for the
        // same video.
        QCOMPARE(key_of(alice.get(), video), first);
    }

    // Each name is both the row label and the value other_account branches on, so a new operation
    // needs an entry here and a branch there.
    void other_account_data() {
        QTest::addColumn<QString>("operation");
        for (const char* op :
             {"update_course", "update_course_ex", "delete_node", "delete_file", "list", "add_child",
              "add_file", "update_file", "order_file", "rename_file", "claim_account_id"})
            QTest::newRow(op) << QString(op);
    }

    // For each row alice builds a course, a section and a file, bob tries one operation on them,
    // and her tree is then read back to prove that nothing changed.
    void other_account() {
        QFETCH(QString, operation);
        const QString course = new_uuid(), section = new_uuid(), video = new_uuid();
        std::string result;
        QVERIFY(alice->add_course_ex(dump({{"course", node(course, "0", 8, "alice")}}), result));
        QVERIFY(alice->add_course(list_of("courses", node(section, course, 10, "s")), result));
        QVERIFY(alice->add_files(list_of("files", file(video, section, "v", 10)), result));
        QVERIFY(alice->get_course_list(dump({{"course_uuid", section}, {"no_tree", true}}), result));
        // rename_file works by numeric id, so bob is given the real one; a made-up id would fail
        // simply because it does not exist.
        const int file_id = parse(result)["files"].toArray()[0].toObject()["id"].toInt();

        // Starts as true so that an operation name without a matching branch fails the
        // QVERIFY(!ok) below instead of passing untested.
        bool ok = true;
        if (operation == "update_course")
            ok = bob->update_course(list_of("courses", node(course, "0", 8, "bob")), result);
        else if (operation == "update_course_ex")
            ok = bob->update_course_ex(dump({{"course", node(course, "0", 8, "bob")}}), result);
        else if (operation == "delete_node")
            ok = bob->delete_course_ex(dump({{"account_id", alice_id}, {"course_uuid", course}}), result);
        else if (operation == "delete_file")
            ok = bob->delete_course_ex(dump({{"account_id", alice_id}, {"uuid", video}}), result);
        else if (operation == "list")
            ok = bob->get_course_list(
                dump({{"account_id", alice_id}, {"course_uuid", course}, {"no_tree", false}}), result);
        else if (operation == "add_child")
            ok = bob->add_course(list_of("courses", node(new_uuid(), course, 9, "bob")), result);
        else if (operation == "add_file")
            ok = bob->add_files(list_of("files", file(new_uuid(), section, "bob", 1)), result);
        else if (operation == "update_file")
            ok = bob->update_files(list_of("files", file(video, section, "bob", 1)), result);
        else if (operation == "order_file")
            ok = bob->update_files_order_num(list_of("files", QJsonObject{{"uuid", video}, {"order_num", 1}}),
                                             result);
        else if (operation == "rename_file")
            ok = bob->update_file_name(list_of("files", QJsonObject{{"id", file_id}, {"name", "bob"}}),
                                       result);
        else if (operation == "claim_account_id") {
            // A body naming alice's account still writes into bob's own catalogue.
            QJsonObject claimed = node(new_uuid(), "0", 6, "bob-claims");
            claimed["account_id"] = alice_id;
            QVERIFY(bob->add_course(list_of("courses", claimed), result));
            // This operation is meant to succeed, so ok is set by hand to pass the shared check;
            // the real proof is that the node is missing from alice's tree and present in bob's.
            ok = false;
            QVERIFY(alice->get_course(result));
            QVERIFY(
                find_branch(parse(result)["course_tree"].toArray(), claimed["uuid"].toString()).isEmpty());
            QVERIFY(bob->get_course(result));
            QVERIFY(
                !find_branch(parse(result)["course_tree"].toArray(), claimed["uuid"].toString()).isEmpty());
        }
        QVERIFY(!ok);

        // Alice's records are untouched.
        QVERIFY(alice->get_course_list(dump({{"course_uuid", course}, {"no_tree", false}}), result));
        const QJsonObject tree = parse(result)["files_tree"].toObject();
        QCOMPARE(tree["myself"].toObject()["name"].toString(), QString("alice"));
        // A second child would mean that bob's add_child had taken effect. The name "v" and the
        // order 999 below do the same for update_file, rename_file and order_file.
        QCOMPARE(tree["children"].toArray().size(), 1);
        const QJsonObject stored = tree["children"].toArray()[0].toObject()["files"].toArray()[0].toObject();
        QCOMPARE(stored["name"].toString(), QString("v"));
        QCOMPARE(stored["order_num"].toInt(), 999);
        // Being refused someone else's record does not mean the session is lost, so bob must not
        // be asked to sign in again.
        QCOMPARE(bob_mgr.relogins.load(), 0);
    }

    // Eight threads use the one alice module at once, each with its own result strings, to show
    // that calls do not mix up their replies.
    void concurrent_calls() {
        const QString course = new_uuid();
        std::string result;
        QVERIFY(alice->add_course_ex(dump({{"course", node(course, "0", 8, "c")}}), result));
        // Threads count failures here instead of using QVERIFY, which on failure would only return
        // from the lambda and not end the test.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // i is copied because the loop goes on changing it. The other locals are captured by
            // reference and stay alive because the threads are joined before the function ends.
            threads.emplace_back([&, i] {
                std::string r;
                const QString video = new_uuid();
                const std::string key_body = dump({{"video_uuid", video}});
                std::string first, second;
                // The video belongs to this thread alone, so two different keys would mean that a
                // reply was lost or reached the wrong caller.
                if (!alice->get_crypt_key(key_body, first) || !alice->get_crypt_key(key_body, second) ||
                    parse(first)["crypt_key"] != parse(second)["crypt_key"])
                    ++failures;
                if (!alice->add_course(list_of("courses", node(new_uuid(), course, 9, QString::number(i))),
                                       r))
                    ++failures;
                if (!alice->get_course(r) || !parse(r)["course_tree"].isArray())
                    ++failures;
            });
        }
        for (auto& t : threads) t.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY(alice->get_course_list(dump({{"course_uuid", course}, {"no_tree", true}}), result));
        // One chapter per thread: fewer than 8 would mean that an add was reported as successful
        // but lost.
        QCOMPARE(parse(result)["courses"].toArray().size(), 8);
    }

    // Follows a module whose token the server stops accepting: one request to sign in, then quiet
    // failures, then normal work after a new login.
    void refused_token_asks_for_sign_in() {
        FakeMgr mgr;
        auto net = make_module(mgr);
        QVERIFY(sign_in(net.get(), "carol", "carol-pass") > 0);
        std::string result;
        QVERIFY(net->get_course(result));
        // A new password ends every session of the account.
        QVERIFY(server.set_password("carol", "carol-new"));
        QVERIFY(!net->get_course(result));
        QVERIFY(QString::fromStdString(result).contains(QString::fromUtf8("登录")));
        // The first refusal clears the token and asks for sign-in once. The next call fails as
        // well, but the count stays at 1, so a row of failing calls does not prompt the user again
        // and again.
        QCOMPARE(mgr.relogins.load(), 1);
        QVERIFY(net->access_token().empty());
        QVERIFY(!net->get_course(result));
        QCOMPARE(mgr.relogins.load(), 1);
        // The same module object must recover; it does not have to be created again.
        QVERIFY(sign_in(net.get(), "carol", "carol-new") > 0);
        QVERIFY(net->get_course(result));
    }

    // A sign-out announced through notify drops the token. Later calls fail with the sign-in
    // message, but relogins stays 0 because the user chose to leave.
    void sign_out_forgets_token() {
        FakeMgr mgr;
        auto net = make_module(mgr);
        QVERIFY(sign_in(net.get(), "alice", "alice-pass") > 0);
        QVERIFY(!net->access_token().empty());
        net->notify("LOGIN_OUT", QVariant());
        QVERIFY(net->access_token().empty());
        std::string result;
        QVERIFY(!net->get_course(result));
        QVERIFY(QString::fromStdString(result).contains(QString::fromUtf8("登录")));
        QCOMPARE(mgr.relogins.load(), 0);
    }

    void logout_ends_the_session_on_the_server() {
        FakeMgr mgr;
        auto net = make_module(mgr);
        QVERIFY(sign_in(net.get(), "alice", "alice-pass") > 0);
        // Copied before logout, which clears the module's own token; the copy is needed to ask the
        // server about it afterwards.
        const QString old_token = QString::fromStdString(net->access_token());
        // This client sends the old token straight to the server, without the module. Only this
        // way can the change from 200 to 401 show that the session ended on the server and was not
        // merely forgotten locally.
        ApiClient direct(server.port());
        QCOMPARE(direct.post("/api/course/tree", "{}", old_token).status, 200);
        std::string result;
        QVERIFY2(net->logout(result), result.c_str());
        QVERIFY(net->access_token().empty());
        QCOMPARE(direct.post("/api/course/tree", "{}", old_token).status, 401);
        QVERIFY(!net->get_course(result));
        // Nothing left to end: no request, no sign-in asked for.
        QVERIFY(net->logout(result));
        QCOMPARE(mgr.relogins.load(), 0);
        // The other sessions of the account stay.
        QVERIFY(alice->get_course(result));
    }

    void secrets_stay_out_of_logs_and_storage() {
        FakeMgr mgr;
        auto net = make_module(mgr);
        std::string result;
        // One failed and one successful login, a key request and a failing list call put both
        // normal and error paths into the log before it is searched.
        QVERIFY(!net->login(login_body("alice", "wrong-pass"), result));
        QVERIFY(net->login(login_body("alice", "alice-pass"), result));
        const std::string token = net->access_token();
        const QString video = new_uuid();
        QVERIFY(net->get_crypt_key(dump({{"video_uuid", video}}), result));
        const std::string key = parse(result)["crypt_key"].toString().toStdString();
        QVERIFY(!net->get_course_list(dump({{"course_uuid", new_uuid()}}), result));
        const std::string logged = mgr.log.text();
        // An empty log would pass the search below without proving anything.
        QVERIFY(!logged.empty());
        // An empty token or key would not slip through, because find() of an empty string returns
        // 0 and not npos.
        for (const std::string& secret :
             {TestServer::password_digest("alice-pass").toStdString(),
              TestServer::password_digest("wrong-pass").toStdString(), token, key})
            QVERIFY(logged.find(secret) == std::string::npos);
        // The database keeps neither the password digest nor the session token.
        QByteArray stored;
        // "-wal" is SQLite's write-ahead log. Recent writes may still be only there, so reading
        // the main file alone could miss them. A file that cannot be opened is skipped, and the
        // emptiness check below catches the case where nothing was read.
        for (const char* suffix : {"", "-wal"}) {
            QFile f(server.database_path() + suffix);
            if (f.open(QIODevice::ReadOnly))
                stored += f.readAll();
        }
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(TestServer::password_digest("alice-pass").toUtf8()));
        QVERIFY(!stored.contains(QByteArray::fromStdString(token)));
    }

    // The modules go first, while the server they talk to is still running. reset() on an empty
    // pointer does nothing, so this also works if setup stopped early.
    void cleanupTestCase() {
        alice.reset();
        bob.reset();
        server.stop();
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include that
// follows is required because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"

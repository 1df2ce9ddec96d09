// The catalogue without windows: reading replies into records, the registry,
// the drop rules and the request bodies and replies of the catalogue jobs.
#include <QSignalSpy>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <json/value.h>
#include "course/data/treedata.h"
#include "course/data/treejson.h"
#include "course/data/treerules.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/catalogbodies.h"
#include "course/nets/deletecourseex.h"
#include "course/nets/filelistjob.h"
#include "course/nets/getcourselist.h"
#include "course/nets/updatecourse.h"
#include "course/nets/updatecourseex.h"
#include "course/nets/updatefilename.h"
#include "frame/gdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "modulehost.h"

namespace {

// 32 hex digits in both letter cases, so a cache name built from it also shows that the digest's
// case is kept.
const QString kMd5 = "0123456789abcdef0123456789ABCDEF";

// Declared ahead of its definition because same_json calls it.
Json::Value json(const QString& text);

// jsoncpp keeps large whole numbers apart by signedness; compare as read back.
bool same_json(const Json::Value& a, const Json::Value& b) {
    return json(QString::fromStdString(uto::write_json(a))) == json(QString::fromStdString(uto::write_json(b)));
}

// Text that does not parse ends the whole test program through qFatal instead of failing one row.
// job_bodies reads the bodies the jobs send through here too, so the same holds for them.
Json::Value json(const QString& text) {
    Json::Value value;
    if (!uto::parse_json(text.toStdString(), value))
        qFatal("bad fixture: %s", qPrintable(text));
    return value;
}

// "uuid:level:category:name:key" per record, ";" between records.
QString summary(const tree::ItemList& list) {
    // An empty list gives an empty string, which is what rows without records expect. Fixture
    // names must not hold place markers: the name goes in before the last arg(), so a "%5" inside
    // it would be replaced by the order number.
    QStringList parts;
    for (const tree::ItemData* r : list)
        parts << QString("%1:%2:%3:%4:%5").arg(r->uuid).arg(r->level).arg(r->category).arg(r->name).arg(r->order_num);
    return parts.join(';');
}

// The record belongs to the caller. The key is stored in order_num as given, without conversion,
// and the name follows from the uuid: "A" gives "A name", an empty uuid gives " name", which
// node_bodies expects.
tree::ItemData* node(const QString& uuid, int category, int key, const QString& parent = "0") {
    auto* r = new tree::ItemData;
    r->uuid = uuid;
    r->category = category;
    r->order_num = key;
    r->parent_uuid = parent;
    r->name = uuid + " name";
    return r;
}

}  // namespace

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void catalogue_reply_data();
    void catalogue_reply();
    void course_tree_reply();
    void flat_reply_and_file_records();
    void picture_cache_names_data();
    void picture_cache_names();
    void registry();
    void drop_rules_data();
    void drop_rules();
    void sibling_order();
    void node_bodies();
    void file_body_and_fresh_uuids();
    void job_bodies_data();
    void job_bodies();
    void course_list_replies_data();
    void course_list_replies();
    void delete_replies_data();
    void delete_replies();
    void registrations_answered_out_of_order();

private:
    // Runs `start` against a network stand-in answering `reply`; returns the
    // body it received. `finished` counts sg_finished.
    QString run_job(NetObject* job, const std::function<void()>& start, bool ok, const QString& reply,
                    int* finished = nullptr, QStringList* boxes = nullptr);

    uto::Mgr* mgr = nullptr;
    // Registered with mgr, but kept here as well so that tests can change its answer and read the
    // last body between jobs.
    FakeNet* net = nullptr;
};

void TestCatalogue::initTestCase() {
    // QSignalSpy can only record an argument whose type is known to the meta-type system;
    // course_list_replies reads an ItemList back from such a spy.
    qRegisterMetaType<tree::ItemList>();
    mgr = new uto::Mgr;
    app_mgr = mgr;
    global_data = new GData;
    // The account number that the expected request bodies carry as account_id.
    global_data->set_value("account_id", 42);
    // Only a starting answer: run_job sets ok and reply anew for each job it runs.
    net = new FakeNet(true, "{}");
    mgr->add_module(net);
}

void TestCatalogue::catalogue_reply_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("records");
    // Order numbers are turned round on reading as 1000 minus the server's: 3 becomes 997, -5
    // becomes 1005, and a missing one counts as 0 and becomes 1000. The level is the depth in the
    // tree. A missing category reads as 100 and a missing name as "unknow".
    QTest::newRow("levels, names, kinds and order numbers")
        << R"({"course_tree":[{"myself":{"uuid":"A","category":6,"name":"语文","order_num":3},
              "children":[{"myself":{"uuid":"B","category":7,"parent_uuid":"A"},
                 "children":[{"myself":{"uuid":"C","name":"课","parent_uuid":"B","order_num":-5}}]}]}]})"
        << "A:0:6:语文:997;B:1:7:unknow:1000;C:2:100:课:1005";
    // The nameless branch still counts as a level, so D is at level 1 although it is the first
    // record.
    QTest::newRow("a branch without myself still gives its children")
        << R"({"course_tree":[{"children":[{"myself":{"uuid":"D","category":8}}]}]})"
        << "D:1:8:unknow:1000";
    // The number 7 becomes the text "7" and the text "8" the number 8. A null name is empty, not
    // "unknow", which is kept for a missing one. An array as order number counts as 0, giving
    // 1000. Children that are no array, branches that are no object and a myself that is an array
    // add nothing.
    QTest::newRow("members of the wrong type read as missing or as text")
        << R"({"course_tree":[{"myself":{"uuid":7,"category":"8","name":null,"order_num":[1]},"children":5},
              3, "x", {"myself":[1,2]}]})"
        << "7:0:8::1000";
    // The value is cut to 1000000000 before it is turned round: 1000 - 1000000000 = -999999000,
    // which still fits an int.
    QTest::newRow("order numbers beyond 32 bits are bounded")
        << R"({"course_tree":[{"myself":{"uuid":"E","category":6,"order_num":1e300}}]})"
        << "E:0:6:unknow:-999999000";
    QTest::newRow("no course_tree") << R"({"courses":[]})"
                                    << "";
}

void TestCatalogue::catalogue_reply() {
    QFETCH(QString, reply);
    QFETCH(QString, records);
    tree::ItemList list;
    const Json::Value value = json(reply);
    // The value is const, so looking up a missing member gives null and adds nothing; without an
    // array the list stays empty, as the last row expects.
    if (value["course_tree"].isArray()) {
        for (const Json::Value& branch : value["course_tree"]) tree::parse_catalogue_node(branch, 0, list);
    }
    QCOMPARE(summary(list), records);
    // Both flags are set on every record read from a reply, whatever it lacked. None of these
    // fixtures has a file_path, so the path must stay empty.
    for (const tree::ItemData* r : list) {
        QVERIFY(r->on_server);
        QVERIFY(r->need_upload);
        QVERIFY(r->file_path.isEmpty());
    }
}

void TestCatalogue::course_tree_reply() {
    // The course R holds a video and its cover; chapter H holds a video and
    // section S; S holds a video and, by a server mistake, the course node again.
    const Json::Value reply = json(QString(R"({"files_tree":{"myself":{"uuid":"R","category":8},
        "files":[{"uuid":"v0","name":"a.mp4","file_type":0,"course_uuid":"R","order_num":3},
                 {"uuid":"cover","file_type":3,"src_md5":"%1","upload_key":"42-x.png"}],
        "children":[{"myself":{"uuid":"H","category":9,"parent_uuid":"R","file_path":"/p"},
            "files":[{"uuid":"v1","name":"b.mp4","file_type":1}],
            "children":[{"myself":{"uuid":"S","category":10,"parent_uuid":"H"},
                "files":[{"uuid":"v2","name":"c.mp3","file_type":5},
                         {"uuid":"ad","file_type":4,"src_md5":"bad","upload_key":"42-y.png"}],
                "children":[{"myself":{"uuid":"R","category":8}}]}]}]}})")
                                             .arg(kMd5));
    tree::ItemData target;
    // Counts as the first of the three pictures expected below, which shows that parsing appends
    // and does not clear.
    target.images.append(new tree::ItemData);  // emptying is the caller's business
    tree::ItemList list;
    // The course itself is not listed, so the walk starts at -1 to put its children at level 0.
    // The uuid "R" is the node to leave out, both at the root and where it turns up again under S.
    // Pictures go to target, everything else to list.
    tree::parse_course_tree_node(reply["files_tree"], -1, "R", &target, list);
    // A node's files come before its children and lie one level below it: v0 under R at 0, v1
    // under H at 1, v2 under S at 2. Key 997 is 1000 - 3.
    QCOMPARE(summary(list), QString("v0:0:11:a.mp4:997;H:0:9:H name:1000;v1:1:11:b.mp4:1000;"
                                    "S:1:10:unknow:1000;v2:2:11:c.mp3:1000")
                                .replace("H name", "unknow"));
    QCOMPARE(list[1]->file_path, QString("/p"));
    QCOMPARE(list[0]->parent_uuid, QString("R"));
    QCOMPARE(target.images.size(), 3);
    QCOMPARE(target.images[1]->uuid, QString("cover"));
    // The file name is the digest from src_md5 with the suffix of upload_key, so "42-x.png"
    // contributes only ".png".
    QCOMPARE(target.images[1]->file_path, tree::picture_cache_dir() + "/" + kMd5 + ".png");
    QCOMPARE(target.images[2]->uuid, QString("ad"));
    QVERIFY(target.images[2]->file_path.isEmpty());  // its digest cannot name a file
}

void TestCatalogue::flat_reply_and_file_records() {
    const Json::Value reply = json(R"({"courses":[{"uuid":"H","category":9,"order_num":995}],
        "files":[{"uuid":"f","size":5000000000,"upload_finished":2,"duration":"61","md5":"m"},
                 {"uuid":"g","id":17,"file_type":3,"upload_key":"k.jpg","src_md5":"0"}]})");
    tree::ItemData target;
    tree::ItemList list;
    // Both parsers append to the same list, so the node comes first and its file after it. The
    // order number 995 is read as 1000 - 995 = 5.
    tree::parse_node_list(reply["courses"], list);
    tree::parse_file_list(reply["files"], 0, &target, list);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0]->order_num, 5);
    QCOMPARE(list[0]->level, 0);
    // The fixture file has odd members on purpose: upload_finished 2 reads as true, the duration
    // "61" as a number, a missing file_type as -1, and the size lies beyond 32 bits. Its level is
    // one more than the 0 passed in.
    tree::ItemData* file = list[1];
    QCOMPARE(file->id, 0);  // a file without "id" still counts as registered
    QVERIFY(file->on_server);
    QCOMPARE(file->file_type, -1);
    QCOMPARE(file->size, Q_INT64_C(5000000000));
    QVERIFY(file->upload_finished);
    QCOMPARE(file->duration, 61);
    QCOMPARE(file->level, 1);
    QCOMPARE(file->category, int(tree::kFile));
    // The entry with file_type 3 went to the target's pictures and not to the list, which is why
    // the list holds two records and not three.
    QCOMPARE(target.images.size(), 1);
    QCOMPARE(target.images[0]->id, 17);

    // Without a target the pictures are dropped, never listed.
    tree::ItemList alone;
    tree::parse_file_list(reply["files"], 0, nullptr, alone);
    QCOMPARE(alone.size(), 1);
}

void TestCatalogue::picture_cache_names_data() {
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");  // empty: refused
    QTest::newRow("png key") << kMd5 << "42-u.png" << kMd5 + ".png";
    // Only ".JPG" is kept from "42-u.tar.JPG", and it is not turned into lower case.
    QTest::newRow("last dot wins, case kept") << kMd5 << "42-u.tar.JPG" << kMd5 + ".JPG";
    QTest::newRow("key without a dot is taken whole") << kMd5 << "abc" << kMd5 + "abc";
    QTest::newRow("backslashes count as slashes") << kMd5 << "a\\b.png" << kMd5 + ".png";
    // The digest becomes part of a file name, so anything but 32 hex digits is refused as a whole.
    // Otherwise this one would lead out of the cache folder.
    QTest::newRow("digest with a path") << "../../../../etc/passwd" << "x.png" << "";
    QTest::newRow("digest of 31 digits") << kMd5.left(31) << "x.png" << "";
    QTest::newRow("digest with a non-hex letter") << kMd5.left(31) + "g" << "x.png" << "";
    // The suffix starts at the last dot of the whole key, here ".p/ng", and its slash gets it
    // refused. Looking only behind the last slash would give "ng", which would pass just as "abc"
    // does.
    QTest::newRow("suffix with a slash") << kMd5 << "x.p/ng" << "";
    QTest::newRow("suffix with a dot dot") << kMd5 << "x/..png" << kMd5 + ".png";
    QTest::newRow("empty suffix") << kMd5 << "x." << "";
    // Without a dot the whole key is the suffix, so its dash is checked as well and refused.
    QTest::newRow("dotless key with a dash") << kMd5 << "42-u" << "";
    QTest::newRow("overlong suffix") << kMd5 << "x." + QString(17, 'a') << "";
    QTest::newRow("no key") << kMd5 << "" << "";
}

void TestCatalogue::picture_cache_names() {
    QFETCH(QString, md5);
    QFETCH(QString, key);
    QFETCH(QString, name);
    const QString path = tree::picture_cache_path(md5, key);
    // A refused name must give an empty path, not the bare cache folder. Qt compares a null
    // QString and an empty one as equal.
    QCOMPARE(path, name.isEmpty() ? QString() : tree::picture_cache_dir() + "/" + name);
    // In the user's cache folder (the tests point it into the build folder), not the shared temporary one.
    QVERIFY(tree::picture_cache_dir().startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + "/"));
}

void TestCatalogue::registry() {
    tree::TreeData data("course");
    tree::ItemData* a = node("A", tree::kCategory, 1);
    tree::ItemData* twin = node("A", tree::kCategory, 2);
    tree::ItemData* b = node("B", tree::kSubCategory, 1, "A");
    tree::ItemData* c = node("C", tree::kCourse, 1, "B");
    tree::ItemData* orphan = node("", tree::kSubCategory, 1, "");
    // The same pointer appended twice is kept once, so six calls leave five records. A different
    // record with the same uuid is kept, and find() returns the one appended first.
    for (tree::ItemData* r : {a, twin, b, c, orphan, a}) data.append(r);
    QCOMPARE(data.items().size(), 5);
    QCOMPARE(data.find("A"), a);
    QCOMPARE(data.find_parent(c), b);
    QCOMPARE(data.find_parent(orphan), nullptr);  // an empty parent never matches an empty uuid
    QCOMPARE(data.categories(), (tree::ItemList{a, twin}));
    QCOMPARE(data.child_categories("A"), (tree::ItemList{b}));
    QCOMPARE(data.path_of(c), QString("A name/B name/C name"));
    // Removal goes by pointer and not by uuid: a has the same uuid as twin and must stay.
    data.remove(twin);
    QCOMPARE(data.items(), (tree::ItemList{a, b, c, orphan}));
    // A parent loop from a broken reply ends instead of running forever.
    a->parent_uuid = "C";
    // From C the walk goes to B, then A, whose parent is now C again. It stops there, so each name
    // still appears once.
    QCOMPARE(data.path_of(c), QString("A name/B name/C name"));
}

// "into" means dropped onto the target, otherwise after it. The unary plus turns the enum values
// into int: Qt Test checks the type of each cell against its column at run time, and these columns
// are declared int.
void TestCatalogue::drop_rules_data() {
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("dragged");
    QTest::addColumn<bool>("same_parent");
    QTest::addColumn<bool>("into");
    QTest::addColumn<bool>("allowed");
    using namespace tree;
    QTest::newRow("category after sibling category") << +kCategory << +kCategory << true << false << true;
    QTest::newRow("category after a category elsewhere") << +kCategory << +kCategory << false << false << false;
    QTest::newRow("category into category") << +kCategory << +kCategory << true << true << false;
    QTest::newRow("sub-category into category") << +kCategory << +kSubCategory << false << true << true;
    // Having the same parent is not enough: the kinds must match too.
    QTest::newRow("sub-category after a category") << +kCategory << +kSubCategory << true << false << false;
    QTest::newRow("category into sub-category") << +kSubCategory << +kCategory << false << true << false;
    QTest::newRow("course into category") << +kCategory << +kCourse << false << true << true;
    QTest::newRow("course into sub-category") << +kSubCategory << +kCourse << false << true << true;
    // The only allowed drop after a target of another kind, and it does not ask for a common
    // parent. The other allowed drops after a target need the same kind and the same parent.
    QTest::newRow("course after sub-category") << +kSubCategory << +kCourse << false << false << true;
    QTest::newRow("course after sibling course") << +kCourse << +kCourse << true << false << true;
    QTest::newRow("course onto course") << +kCourse << +kCourse << true << true << false;
    QTest::newRow("course after a course elsewhere") << +kCourse << +kCourse << false << false << false;
    QTest::newRow("chapter after sibling chapter") << +kChapter << +kChapter << true << false << true;
    QTest::newRow("chapter into chapter") << +kChapter << +kChapter << true << true << false;
    QTest::newRow("section into chapter") << +kChapter << +kSection << false << true << true;
    QTest::newRow("section after a chapter") << +kChapter << +kSection << false << false << false;
    QTest::newRow("section after sibling section") << +kSection << +kSection << true << false << true;
    QTest::newRow("chapter into section") << +kSection << +kChapter << false << true << false;
}

void TestCatalogue::drop_rules() {
    QFETCH(int, target);
    QFETCH(int, dragged);
    QFETCH(bool, same_parent);
    QFETCH(bool, into);
    QFETCH(bool, allowed);
    // Target first, dragged second. Both are plain ints, so swapped arguments would compile and
    // turn the rules round.
    QCOMPARE(tree::can_drop(target, dragged, same_parent, into), allowed);
}

// Courses typed 1 and 2 are stored as 999 and 998, and the smaller key sorts before. Chapters
// typed 1 and 2 are stored as 1 and 2, and the larger key sorts before. Either way the second is
// "less" than the first, so a descending view shows 1 above 2.
void TestCatalogue::sibling_order() {
    // Both key conventions come out in ascending typed order under a descending sort.
    tree::ItemData* typed1 = node("c1", tree::kCourse, 1000 - 1);
    tree::ItemData* typed2 = node("c2", tree::kCourse, 1000 - 2);
    QVERIFY(tree::sorts_before(typed2, typed1));  // descending: "greater" rows come first
    tree::ItemData* ch1 = node("h1", tree::kChapter, 1);
    tree::ItemData* ch2 = node("h2", tree::kChapter, 2);
    QVERIFY(tree::sorts_before(ch2, ch1));
    QVERIFY(!tree::sorts_before(ch1, ch2));
    QVERIFY(!tree::sorts_before(ch1, nullptr));
}

void TestCatalogue::node_bodies() {
    // Empty uuid and parent make the body builders fill in both: a new uuid and the parent "0".
    // The stored key 5 goes out as 1000 - 5 = 995.
    tree::ItemData* chapter = node("", tree::kChapter, 5, "");
    chapter->id = 9;
    chapter->file_path = "/local/x";
    chapter->files_size = 5000000000;
    const Json::Value add = nets::add_node_object(*chapter, 42);
    const Json::Value update = nets::update_node_object(*chapter, 42);
    const Json::Value expected_add = json(R"({"account_id":42,"uuid":"?","parent_uuid":"0","category":9,
        "name":" name","on_sale":0,"discrible":"","status":0,"order_num":995,"file_path":"",
        "files_num":0,"files_size":5000000000})");
    // A copy, because the fresh uuid has to be checked by its length, 36 characters with dashes
    // and without braces, and then replaced by "?" before the rest can be compared as a whole.
    Json::Value add_seen = add;
    QCOMPARE(add_seen["uuid"].asString().size(), size_t(36));
    add_seen["uuid"] = "?";
    QVERIFY2(same_json(add_seen, expected_add), uto::write_json(add_seen).c_str());
    // 5000000000 does not fit 32 bits, so it must be stored as a 64-bit number and not cut down.
    QVERIFY(add["files_size"].isInt64() && !add["files_size"].isInt());
    QCOMPARE(update["id"].asInt(), 9);
    // An update sends the record's path, while the add body above sends an empty one for the same
    // record.
    QCOMPARE(update["file_path"].asString(), std::string("/local/x"));
    QVERIFY(update.isMember("preimg_uuid"));
    QVERIFY(!add.isMember("preimg_uuid") && !add.isMember("id"));
    QVERIFY(add["uuid"] != update["uuid"]);  // fresh each time, never stored
    QVERIFY(chapter->uuid.isEmpty());
    // A course is stored turned round, so 995 goes out as the typed 5. Its remark2 looks like JSON
    // but has to travel as one string, not as a nested object.
    tree::ItemData* course = node("C", tree::kCourse, 1000 - 5);
    course->remark2 = R"({"text":"ad"})";
    const Json::Value ex = nets::course_object(*course, 42);
    QCOMPARE(ex["order_num"].asInt(), 5);
    QCOMPARE(ex["remark2"].asString(), course->remark2.toStdString());
    QVERIFY(ex.isMember("remark1") && !ex.isMember("id"));
}

void TestCatalogue::file_body_and_fresh_uuids() {
    tree::ItemData file;
    file.id = 3;
    file.parent_uuid = "S";
    file.file_type = -1;
    file.upload_finished = true;
    file.order_num = 1000;
    file.size = 1LL << 40;
    const Json::Value a = nets::file_object(file, 42, true);
    // The unknown type -1 goes out as 255, its value as an unsigned byte. The finished flag goes
    // out as the number 1 and not as a JSON true, hence the isInt checks.
    QVERIFY(a["file_type"].isInt() && a["file_type"].asInt() == 255);
    QVERIFY(a["upload_finished"].isInt() && a["upload_finished"].asInt() == 1);
    // 1000 - 1000 = 0, the reverse of a missing order number being read as 1000.
    QCOMPARE(a["order_num"].asInt(), 0);
    QCOMPARE(a["course_uuid"].asString(), std::string("S"));
    QCOMPARE(a["size"].asInt64(), Json::Int64(1) << 40);
    QCOMPARE(a["account_id"].asInt(), 42);
    QCOMPARE(a["id"].asInt(), 3);
    // The last argument decides whether the id is sent. The record has no uuid, so each call makes
    // up a new one, which the next line relies on.
    QVERIFY(!nets::file_object(file, 42, false).isMember("id"));
    QVERIFY(a["uuid"] != nets::file_object(file, 42, true)["uuid"]);
}

// Runs one job to its end, which is either sg_finished or a message box, since a refused reply
// shows a box and does not finish. Texts are appended to boxes, so pass an empty list. A job that
// sends nothing returns "<nothing sent>".
QString TestCatalogue::run_job(NetObject* job, const std::function<void()>& start, bool ok, const QString& reply,
                               int* finished, QStringList* boxes) {
    net->ok = ok;
    net->reply = reply.toStdString();
    net->received = "<nothing sent>";
    MessageRecorder recorder;
    // The recorder and the spy must exist before start(), or a signal or box that comes at once
    // would be missed.
    QSignalSpy done(job, &NetObject::sg_finished);
    start();
    (void)QTest::qWaitFor([&] { return done.count() > 0 || recorder.count() > 0; }, 5000);
    // Lets a second signal or a late box arrive, so that callers can rely on exact counts.
    QTest::qWait(30);  // nothing more arrives
    if (finished)
        *finished = done.count();
    if (boxes) {
        for (const uto::MessageRequest& box : recorder.boxes()) *boxes << box.text;
    }
    return QString::fromStdString(net->received);
}

// The body column has three forms, told apart by their beginning in job_bodies: a JSON object to
// match as a whole, "course" followed by the other members expected, or "nodes=" with the number
// of nodes.
void TestCatalogue::job_bodies_data() {
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("body");  // parsed and compared as JSON; "?" stands for a fresh uuid
    QTest::newRow("list as a tree") << "list tree"
                                    << R"({"account_id":42,"course_uuid":"C","no_tree":false})";
    QTest::newRow("list flat") << "list flat"
                               << R"({"account_id":42,"course_uuid":"S","no_tree":true})";
    QTest::newRow("delete a file by its uuid") << "delete file"
                                              << R"({"account_id":42,"uuid":"F"})";
    QTest::newRow("delete a chapter as a course") << "delete chapter"
                                                  << R"({"account_id":42,"course_uuid":"H"})";
    QTest::newRow("rename a file") << "rename"
                                   << R"({"files":[{"id":12,"name":"新名.mp4"}]})";
    QTest::newRow("course edit without a new picture") << "update ex"
                                                        << "course,refresh=false";
    QTest::newRow("course with its cover") << "add ex"
                                           << "course,image";
    QTest::newRow("add two nodes") << "add"
                                   << "nodes=2";
    QTest::newRow("update one node") << "update"
                                     << "nodes=1";
}

void TestCatalogue::job_bodies() {
    QFETCH(QString, job);
    QFETCH(QString, body);
    tree::ItemData* file = node("F", tree::kFile, 0, "S");
    file->id = 12;
    file->name = "新名.mp4";
    tree::ItemData* chapter = node("H", tree::kChapter, 1, "C");
    tree::ItemData* course = node("C", tree::kCourse, 1);
    NetMgr* jobs = NetMgr::instance();
    QString sent;
    // The flag given to create_job becomes no_tree in the body. The uuid sent is the one passed to
    // start(), not that of the course record, as "S" in the flat case shows.
    if (job == "list tree" || job == "list flat") {
        auto* j = jobs->create_job<GetCourseList>(job == "list flat");
        sent = run_job(j, [&] { j->start(job == "list flat" ? "S" : "C", course); }, true, "{}");
    } else if (job.startsWith("delete")) {
        auto* j = jobs->create_job<DeleteCourseEx>();
        // One job serves both kinds: a file goes out under "uuid", a chapter under "course_uuid".
        sent = run_job(j, [&] { j->start(job == "delete file" ? file : chapter); }, true, "{}");
    } else if (job == "rename") {
        auto* j = jobs->create_job<UpdateFileName>();
        sent = run_job(j, [&] { j->start(file); }, true, "{}");
    } else if (job == "update ex") {
        auto* j = jobs->create_job<UpdateCourseEx>();
        sent = run_job(j, [&] { j->start(course, nullptr, false); }, true, "{}");
    } else if (job == "add ex") {
        auto* j = jobs->create_job<AddCourseEx>();
        // The file record stands in for the cover; its parent S is what must appear as the image's
        // course_uuid.
        sent = run_job(j, [&] { j->start(course, file); }, true, "{}");
    } else if (job == "add") {
        auto* j = jobs->create_job<AddCourse>();
        // The chapter goes first because the checks below look at courses[0].
        sent = run_job(j, [&] { j->start({chapter, course}); }, true, "{}");
    } else if (job == "update") {
        auto* j = jobs->create_job<UpdateCourse>();
        sent = run_job(j, [&] { j->start({chapter}); }, true, "{}");
    }
    const Json::Value seen = json(sent);
    if (body.startsWith("{")) {
        // Compares whole objects, so a member too many fails as well as one missing.
        QVERIFY2(seen == json(body), qPrintable(sent));
    } else if (body.startsWith("course")) {
        QCOMPARE(seen["course"]["uuid"].asString(), std::string("C"));
        // Checked both ways: the edit must not send an image, and the add must not send refresh.
        QCOMPARE(seen.isMember("image"), body.contains("image"));
        QCOMPARE(seen.isMember("refresh"), body.contains("refresh"));
        if (body.contains("refresh"))
            QVERIFY(seen["refresh"].isBool() && !seen["refresh"].asBool());
        if (body.contains("image"))
            QCOMPARE(seen["image"]["course_uuid"].asString(), std::string("S"));
    } else {
        // "nodes=2" is split at the equals sign and gives 2.
        QCOMPARE(int(seen["courses"].size()), body.section('=', 1).toInt());
        QCOMPARE(seen["courses"][0]["order_num"].asInt(), 999);  // a chapter typed as 1
        QCOMPARE(seen["courses"][0].isMember("id"), job == "update");
    }
}

void TestCatalogue::course_list_replies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("records");  // "box: <text>" when refused
    // Pictures left on the course afterwards. It starts with one, so 1 can mean untouched or
    // replaced, and 2 means added to.
    QTest::addColumn<int>("images");
    QTest::newRow("tree form") << R"({"files_tree":{"myself":{"uuid":"C"},"files":[{"uuid":"p","file_type":3}],
                                     "children":[{"myself":{"uuid":"H","category":9}}]}})"
                               << "H:0:9:unknow:1000" << 1;
    // The old picture is gone although the reply is refused: the tree form empties the pictures
    // before it compares the uuid.
    QTest::newRow("tree form for another node") << R"({"files_tree":{"myself":{"uuid":"X"}}})"
                                                << "box: 查询接口返回节点不对应！" << 0;
    // A tree without myself is not refused; it finishes with an empty list. Only a different uuid
    // brings the box.
    QTest::newRow("tree form without myself") << R"({"files_tree":{}})"
                                              << "" << 0;
    // A file without a name keeps an empty one, unlike a node, which becomes "unknow".
    QTest::newRow("flat form adds pictures to those there")
        << R"({"courses":[{"uuid":"S","category":10}],"files":[{"uuid":"v"},{"uuid":"p","file_type":4}]})"
        << "S:0:10:unknow:1000;v:1:11::1000" << 2;
    QTest::newRow("not json") << "<html>"
                              << "box: parser json failed. " << 1;
    // The leading "!" marks a failed request; the test strips it and passes the rest as the error
    // text.
    QTest::newRow("module failure") << "!无法连接服务器"
                                    << "box: 无法连接服务器" << 1;
}

void TestCatalogue::course_list_replies() {
    QFETCH(QString, reply);
    QFETCH(QString, records);
    QFETCH(int, images);
    tree::ItemData course;
    course.uuid = "C";
    course.images.append(new tree::ItemData);
    auto* job = NetMgr::instance()->create_job<GetCourseList>(false);
    // The spies are set up before run_job, since the signals come while it waits.
    QSignalSpy lists(job, &GetCourseList::sg_list);
    QSignalSpy uuids(job, &GetCourseList::sg_finshed_uuid);
    int finished = 0;
    QStringList boxes;
    const bool ok = !reply.startsWith('!');
    run_job(job, [&] { job->start("C", &course); }, ok, ok ? reply : reply.mid(1), &finished, &boxes);
    QCOMPARE(course.images.size(), images);
    if (records.startsWith("box: ")) {
        // mid(5) cuts off "box: ". A refusal shows exactly one box and sends none of the three
        // signals, so nobody takes over a half-read list.
        QCOMPARE(boxes, QStringList{records.mid(5)});
        QCOMPARE(lists.count() + uuids.count() + finished, 0);
        return;
    }
    QVERIFY(boxes.isEmpty());
    QCOMPARE(lists.count(), 1);
    QCOMPARE(uuids.count(), 1);
    QCOMPARE(finished, 1);
    QCOMPARE(summary(lists[0][0].value<tree::ItemList>()), records);
    QCOMPARE(uuids[0][0].toString(), QString("C"));
}

void TestCatalogue::delete_replies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<qint64>("used");  // -1: unchanged
    QTest::addColumn<QString>("box");
    QTest::newRow("used space") << R"({"used_space":1048576})" << qint64(1048576) << "";
    QTest::newRow("used space as text is ignored") << R"({"used_space":"12"})" << qint64(-1) << "";
    // This is 2^64 - 1, too large for the signed 64-bit count.
    QTest::newRow("used space beyond 64 bits is ignored") << R"({"used_space":18446744073709551615})"
                                                          << qint64(-1) << "";
    // An empty body finishes normally, while a broken one such as "{" brings the box.
    QTest::newRow("empty reply is success") << "" << qint64(-1) << "";
    QTest::newRow("not json") << "{" << qint64(-1) << "parser json failed. ";
}

void TestCatalogue::delete_replies() {
    QFETCH(QString, reply);
    QFETCH(qint64, used);
    QFETCH(QString, box);
    // A value that no row sends, so an ignored reply can be told from one that was taken over.
    global_data->set_used_space(7);
    tree::ItemData* course = node("C", tree::kCourse, 1);
    auto* job = NetMgr::instance()->create_job<DeleteCourseEx>();
    int finished = 0;
    QStringList boxes;
    run_job(job, [&] { job->start(course); }, true, reply, &finished, &boxes);
    // -1 in the row means the 7 set above must still be there. The next two checks make finishing
    // and showing a box exclude each other.
    QCOMPARE(global_data->used_space(), used < 0 ? 7 : used);
    QCOMPARE(finished, box.isEmpty() ? 1 : 0);
    QCOMPARE(boxes, box.isEmpty() ? QStringList() : QStringList{box});

    // Without a record nothing is sent.
    net->received = "<nothing sent>";
    NetMgr::instance()->create_job<DeleteCourseEx>()->start(nullptr);
    QTest::qWait(30);
    QCOMPARE(net->received, std::string("<nothing sent>"));
}

void TestCatalogue::registrations_answered_out_of_order() {
    // Each answer counts the used storage as its own transaction saw it. Two
    // registrations side by side, stored first and second but answered second
    // and first: the answer that comes last holds the older count.
    std::mutex lock;
    std::condition_variable changed;
    bool first_may_answer = false;
    int refreshes = 0;
    // The answer for "first" blocks until the test lets it go, so this has to run outside the
    // test's thread and for two requests at once. The wait gives up the lock meanwhile, or
    // "second" could not get in.
    net->add_files_answer = [&](const std::string& body, std::string& result) {
        std::unique_lock<std::mutex> guard(lock);
        // The quotes make the search match the uuid only; the record's name is "first name" and
        // would match without them.
        if (body.find("\"first\"") != std::string::npos) {
            changed.wait(guard, [&] { return first_may_answer; });
            result = R"({"used_space":100})";
        } else if (body.find("\"second\"") != std::string::npos) {
            result = R"({"used_space":300})";
        } else {
            // A request that names neither file is the extra question for the current count.
            ++refreshes;
            result = R"({"used_space":300})";
        }
        return true;
    };
    global_data->set_used_space(0);
    tree::ItemData* first = node("first", tree::kFile, 1, "S");
    tree::ItemData* second = node("second", tree::kFile, 2, "S");
    auto* one = NetMgr::instance()->create_job<AddFiles>();
    auto* two = NetMgr::instance()->create_job<AddFiles>();
    QSignalSpy one_done(one, &NetObject::sg_finished), two_done(two, &NetObject::sg_finished);
    one->start({first});
    two->start({second});
    // The second registration finishes while the first is still held back, which gives the swapped
    // order.
    QVERIFY(two_done.wait(5000));
    {
        // Set under the lock, so the change cannot fall between the waiting thread's check and its
        // going to sleep and be missed.
        std::lock_guard<std::mutex> guard(lock);
        first_may_answer = true;
    }
    changed.notify_all();
    // The signal may already be recorded, and wait() would then run into its timeout, so the count
    // is looked at first.
    QVERIFY(one_done.count() == 1 || one_done.wait(5000));
    // Asked once more when both are in.
    QTRY_COMPARE(global_data->used_space(), qint64(300));
    QCOMPARE(refreshes, 1);

    // One alone is taken as it comes.
    auto* alone = NetMgr::instance()->create_job<AddFiles>();
    QSignalSpy alone_done(alone, &NetObject::sg_finished);
    // Replaces the handler that refers to this test's local variables, and answers with a new
    // number so that 400 can only come from this job.
    net->add_files_answer = [](const std::string&, std::string& result) {
        result = R"({"used_space":400})";
        return true;
    };
    alone->start({first});
    QVERIFY(alone_done.wait(5000));
    QCOMPARE(global_data->used_space(), qint64(400));
    QCOMPARE(refreshes, 1);
    net->add_files_answer = nullptr;
    // Freed only now, because first was also given to the last job, which has finished by this
    // point.
    delete first;
    delete second;
}

// The test class is declared with Q_OBJECT in a .cpp file, so its generated moc code has to be
// included below, after the class.
QTEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"

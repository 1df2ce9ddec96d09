// What the course and category editors decide without their windows: the
// course check and its limits, the advert text, the choice lists and the record
// a chosen picture is registered as.
#include <QtTest>
#include <json/value.h>
#include "course/data/courseedit.h"
#include "course/data/treedata.h"
#include "frame/jsonutil.h"

// Runs the decisions behind the course editor as plain functions, so a core application without
// windows is enough. Qt Test calls each slot once per row of the table that its _data partner
// fills. The course rows go through check_and_fill_course, which returns an error text and fills
// the record only when that text is empty; the advert rows go through read_advert. choices() and
// picture_records() build their own records instead. The class has no fields, so the slots may run
// in any order, but the steps inside picture_records() build on one another.
class TestCourseEdit : public QObject {
    Q_OBJECT
private slots:
    void course_check_data();
    void course_check();
    void course_place_data();
    void course_place();
    void advert_text_data();
    void advert_text();
    void choices();
    void picture_records();
};

void TestCourseEdit::course_check_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("error");
    const QString forty = QString(40, QChar(0x8BFE));  // 课 × 40
    // Both limits are inclusive: exactly 40 and exactly 200 characters pass, and the rows below go
    // one over.
    QTest::newRow("40 characters and 200") << forty << QString(200, 'd') << "";
    QTest::newRow("41 characters") << forty + "x" << "d"
                                   << "课程名长度超过40字符！";
    QTest::newRow("201 characters") << "n" << QString(201, QChar(0x8BF4)) << "课程描目述内容长度超过200字符！";
    // U+1F3A8 takes two UTF-16 units, so this name has a size() of 80. It passes only if the check
    // counts code points.
    QTest::newRow("characters beyond the basic plane count once")
        << QString::fromUcs4(QVector<uint>(40, 0x1F3A8).constData(), 40) << "d" << "";
    // Trimming comes before counting: 44 characters with the blanks, 40 without them.
    QTest::newRow("blanks around do not count") << "  " + forty + "  " << " d " << "";
    // A name of blanks is empty once trimmed, so it is refused like a missing one.
    QTest::newRow("empty name") << "   " << "d"
                                << "课程名和课程描述不可以为空！";
    QTest::newRow("empty description") << "n" << "\n\t "
                                       << "课程名和课程描述不可以为空！";
}

void TestCourseEdit::course_check() {
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, error);
    tree::CourseInput input;
    input.name = name;
    input.description = description;
    input.order = 7;
    tree::ItemData course;
    // A marker value: if it survives a refusal, the record was not half filled.
    course.name = "old";
    QCOMPARE(tree::check_and_fill_course(input, course), error);
    if (!error.isEmpty()) {
        QCOMPARE(course.name, QString("old"));  // a refused input changes nothing
        return;
    }
    QCOMPARE(course.name, name.trimmed());
    QCOMPARE(course.discrible, description.trimmed());
    QCOMPARE(course.category, int(tree::kCourse));
    // The order is stored as its distance from 1000: 1000 - 7 = 993. A larger number in the form
    // gives a smaller stored one.
    QCOMPARE(course.order_num, 993);
}

void TestCourseEdit::course_place_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("subcategory");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("level");
    // Without a category the parent is the text "0", not an empty string, and the level is 0.
    QTest::newRow("无分类") << "" << "" << "0" << 0;
    QTest::newRow("a category") << "C" << "" << "C" << 1;
    // The deeper choice wins: with C and S both given, the course hangs under S at level 2 and C
    // is not kept as its parent.
    QTest::newRow("a sub-category") << "C" << "S" << "S" << 2;
}

void TestCourseEdit::course_place() {
    QFETCH(QString, category);
    QFETCH(QString, subcategory);
    QFETCH(QString, parent);
    QFETCH(int, level);
    tree::CourseInput input;
    input.name = "n";
    input.description = "d";
    input.category_uuid = category;
    input.subcategory_uuid = subcategory;
    tree::ItemData course;
    QVERIFY(tree::check_and_fill_course(input, course).isEmpty());
    QCOMPARE(course.parent_uuid, parent);
    QCOMPARE(course.level, level);
}

void TestCourseEdit::advert_text_data() {
    QTest::addColumn<QString>("remark2");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("font");
    QTest::addColumn<QString>("color");
    QTest::newRow("empty") << "" << "" << 10 << "#FFFFFF";
    QTest::newRow("not json") << "{text" << "" << 10 << "#FFFFFF";
    QTest::newRow("all members") << R"({"text":"广告","font":14,"color":"#FF0000"})" << "广告" << 14 << "#FF0000";
    // A member of another type is not converted: the number 5 does not become the text "5", and
    // the default stays.
    QTest::newRow("wrong types keep the defaults") << R"({"text":5,"font":"x","color":[1]})" << "" << 10
                                                   << "#FFFFFF";
    // This parses, but jsoncpp does not allow looking up a member by name in an array, so the
    // reader has to tell an object from other valid JSON.
    QTest::newRow("not an object") << "[1,2]" << "" << 10 << "#FFFFFF";
}

void TestCourseEdit::advert_text() {
    QFETCH(QString, remark2);
    QFETCH(QString, words);
    QFETCH(int, font);
    QFETCH(QString, color);
    const tree::AdvertText advert = tree::read_advert(remark2);
    QCOMPARE(advert.words, words);
    QCOMPARE(advert.font, font);
    QCOMPARE(advert.color, color);
}

void TestCourseEdit::choices() {
    // Advert words are cut to 64 characters and written compactly, ending with a line feed.
    const QString written = tree::write_advert("  " + QString(70, QChar(0x5E7F)) + " ", 12, "#00FF00");
    // A line feed followed by two blanks would be the indentation of styled output.
    QVERIFY(written.endsWith('\n') && !written.contains("\n  "));
    // Blanks are trimmed before the cut. Cutting first would keep two blanks and 62 characters,
    // and trimming would then leave 62 instead of 64.
    QCOMPARE(tree::read_advert(written).words, QString(64, QChar(0x5E7F)));
    QCOMPARE(tree::read_advert(written).font, 12);

    tree::TreeData registry;
    tree::ItemData a, b, sub;
    a.uuid = "A";
    a.name = "甲";
    a.category = tree::kCategory;
    b.uuid = "B";
    b.name = "乙";
    b.category = tree::kCategory;
    sub.uuid = "S";
    sub.name = "子";
    sub.category = tree::kSubCategory;
    // Only B gets a sub-category; A stays without one for the last check.
    sub.parent_uuid = "B";
    for (tree::ItemData* r : {&a, &b, &sub}) registry.append(r);
    tree::Choices first = tree::category_choices(&registry, "B", "无分类");
    // Categories keep the order of the registry, the sub-category is left out, and the "no
    // category" entry comes last with the uuid "0".
    QCOMPARE(first.names, (QStringList{"甲", "乙", "无分类"}));
    QCOMPARE(first.uuids.last(), QString("0"));
    QCOMPARE(first.selected, 1);
    // An empty uuid and one that is no longer registered both select the last entry, index 2, so
    // the selection is a valid index even for a stale parent.
    QCOMPARE(tree::category_choices(&registry, "", "无分类").selected, 2);
    QCOMPARE(tree::category_choices(&registry, "gone", "无分类").selected, 2);
    tree::Choices second = tree::subcategory_choices(&registry, "B", "S", "无分类");
    QCOMPARE(second.names, (QStringList{"子", "无分类"}));
    QCOMPARE(second.selected, 0);
    // S exists but belongs to B, so under A only the "no category" entry is left.
    QCOMPARE(tree::subcategory_choices(&registry, "A", "S", "无分类").names, QStringList{"无分类"});
}

void TestCourseEdit::picture_records() {
    tree::ItemData course;
    course.uuid = "C";
    // The digest is compared as text only, so any two different strings will do. The last member
    // becomes the suffix of the object key.
    tree::PictureFile file{"/p/a.png", "aaaa", 1234, "a.png", "png"};

    // No picture of the type yet: a new record, not attached to the course.
    tree::ItemData* fresh = tree::make_image_record(&course, tree::kCoverPicture, file, 42);
    QVERIFY(fresh->need_upload);
    QCOMPARE(fresh->file_type, int(tree::kCoverPicture));
    QVERIFY(fresh->upload_key.startsWith("42-") && fresh->upload_key.endsWith(".png"));
    // "42-" is 3 characters, a uuid without braces 36 and ".png" 4, which makes 43.
    QCOMPARE(fresh->upload_key.size(), 3 + 36 + 4);
    QCOMPARE(fresh->size, qint64(1234));
    QCOMPARE(fresh->account_id, 42);
    // The parent is a new uuid of its own, so the record does not count as the course's until it
    // is attached.
    QVERIFY(fresh->parent_uuid != course.uuid && fresh->parent_uuid.size() == 36);
    QVERIFY(course.images.isEmpty());

    // The course's own picture with the same digest: unchanged, not uploaded again.
    course.images.append(fresh);
    // Set by hand so that the check below shows the call itself clearing the flag.
    fresh->need_upload = true;
    // Copied, because the record is later changed in place and its old key would be lost.
    const QString key = fresh->upload_key;
    tree::ItemData* same = tree::make_image_record(&course, tree::kCoverPicture, file, 42);
    QCOMPARE(same, fresh);
    QVERIFY(!same->need_upload);
    QCOMPARE(same->upload_key, key);

    // Another picture: the same record with a new object key and the new file.
    tree::PictureFile other{"/p/b.jpg", "bbbb", 99, "b.jpg", "jpg"};
    tree::ItemData* changed = tree::make_image_record(&course, tree::kCoverPicture, other, 42);
    // The record is reused, so a course keeps one cover when its picture is replaced.
    QCOMPARE(changed, fresh);
    QVERIFY(changed->need_upload);
    // New bytes go under a new key, and the suffix follows the new file, not the old one.
    QVERIFY(changed->upload_key != key && changed->upload_key.endsWith(".jpg"));
    QCOMPARE(changed->src_md5, QString("bbbb"));
    QCOMPARE(changed->size, qint64(99));

    // Pictures of the other type are apart.
    QVERIFY(tree::make_image_record(&course, tree::kAdvertPicture, file, 42) != fresh);
}

QTEST_GUILESS_MAIN(TestCourseEdit)
#include "tst_courseedit.moc"

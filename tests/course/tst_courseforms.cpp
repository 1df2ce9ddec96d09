// Building a course from the window's forms against a real course server: a
// category and sub-category, a course with cover and advert pictures uploaded
// to the bandwidth server and fetched back into an empty cache, chapters and
// sections with their dialogs.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>
#include "course/data/courseedit.h"
#include "course/data/treedata.h"
#include "course/data/treejson.h"
#include "course/nets/getcourselist.h"
#include "course/others/addcategoryform.h"
#include "course/others/addcourseform.h"
#include "course/others/categoryform.h"
#include "course/others/chapterdialogs.h"
#include "course/others/chapterwidget.h"
#include "course/others/coursedetailform.h"
#include "course/others/imagewidget.h"
#include "course/others/treewidget.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "testbytes.h"
#include "testserver.h"
#include "ui_addcategoryform.h"
#include "ui_addchapterform.h"
#include "ui_addcourseform.h"
#include "ui_addpartform.h"
#include "ui_changechapterpartnameform.h"
#include "ui_chapterwidget.h"
#include "ui_movevideoform.h"

namespace {

// A picture file of exactly `bytes` bytes: a PNG padded after its end chunk.
QString picture_file(const QString& path, QColor color, qint64 bytes = 0) {
    QImage image(164, 92, QImage::Format_RGB32);
    // A solid colour is enough: files of two colours differ in their bytes and so in their
    // digests.
    image.fill(color);
    image.save(path, "PNG");
    if (bytes > 0) {
        QFile file(path);
        // ReadWrite keeps the PNG just written; WriteOnly alone would truncate the file and lose
        // the picture.
        file.open(QIODevice::ReadWrite);
        // PNG readers stop at the end chunk, so the padding does not harm the picture. A size
        // below the PNG's own would cut into it.
        file.resize(bytes);
    }
    return path;
}

}  // namespace

// The slots run in the order declared here and build on what earlier ones left on the server:
// first the categories, then the course under them, then its pictures, then its chapters. A new
// slot that needs the course has to come after course_from_the_form(). Only the size limits, the
// chapter dialogs and the move dialog work on records of their own.
class TestCourseForms : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void categories_from_the_form();
    void course_from_the_form();
    void picture_size_limits_data();
    void picture_size_limits();
    void cover_and_advert_are_stored();
    void cover_comes_back_into_an_empty_cache();
    void chapter_dialogs_data();
    void chapter_dialogs();
    void chapters_and_sections();
    void move_dialog_preselects();

private:
    void refresh();
    tree::ItemData* find_by_name(const QString& name) const;
    // The course's pictures as the server holds them.
    tree::ItemList server_pictures(const QString& course_uuid);

    // Declared before host, so it is destroyed after it and still exists while host is taken down.
    TestServer server;
    ProgramHost host;
    QTemporaryDir dir;
    // One panel serves all slots. A reload brings new records, so a record has to be looked up
    // again after refresh() and not kept across it.
    CategoryForm* panel = nullptr;
    // Set by course_from_the_form(). Later slots find the course by this uuid, because a record
    // pointer does not outlast a reload.
    QString course_uuid;
};

void TestCourseForms::initTestCase() {
    // QSignalSpy stores signal arguments as QVariant, which needs these types registered before
    // the first spy is made.
    qRegisterMetaType<tree::ItemList>();
    qRegisterMetaType<tree::ItemData*>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    // Adverts are opened for this account; without that the advert pane would stay hidden in
    // cover_and_advert_are_stored().
    QVERIFY(server.add_account("maker", "pw 1", {"--ad-open", "1"}));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("maker", "pw 1"), qPrintable(host.error()));
    // Made only after signing in, since the panel loads its tree from the server as this account.
    panel = new CategoryForm;
    panel->resize(320, 480);
    panel->show();
    // Pictures cached by an earlier run could otherwise pass for downloaded ones.
    QDir(tree::picture_cache_dir()).removeRecursively();
}

void TestCourseForms::refresh() {
    // The spy has to exist before the click, or a reply that comes quickly would be missed. On a
    // timeout QVERIFY marks the test failed and leaves this helper only; the caller goes on.
    QSignalSpy shown(panel, &CategoryForm::sg_showCourse);
    panel->on_pushButton_refresh_clicked();
    QVERIFY(shown.wait(10000));
}

tree::ItemData* TestCourseForms::find_by_name(const QString& name) const {
    // Returns the first match as the registry's own pointer, not a copy, and null if there is
    // none. Names are unique only because the slots here choose them so.
    for (tree::ItemData* r : panel->tree_widget()->registry()->items()) {
        if (r->name == name)
            return r;
    }
    return nullptr;
}

tree::ItemList TestCourseForms::server_pictures(const QString& uuid) {
    // A new record that knows only its uuid: what the job puts into it comes from the server and
    // not from the panel's tree. It also starts without pictures on each call, so repeated polling
    // does not pile them up.
    auto* course = new tree::ItemData;
    course->uuid = uuid;
    auto* job = NetMgr::instance()->create_job<GetCourseList>(false);
    QSignalSpy listed(job, &GetCourseList::sg_list);
    job->start(uuid, course);
    // The result is not checked here: after a timeout the list is still empty, and a caller that
    // polls simply asks again.
    listed.wait(10000);
    return course->images;
}

void TestCourseForms::categories_from_the_form() {
    refresh();
    MessageRecorder boxes;
    AddCategoryForm* editor = panel->category_editor();
    // Blanks are refused before anything is sent.
    panel->on_pushButton_createcategory_clicked();
    editor->form()->lineEdit->setText("   ");
    editor->on_pushButton_category_create_clicked();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("课程名和课程描述不可以为空！"));

    // Made after the refused attempt, so it sees only the reloads that follow a successful
    // creation.
    QSignalSpy reloaded(panel, &CategoryForm::sg_showCourse);
    // The blanks are trimmed before sending, which is why the lookup below uses the bare name.
    editor->form()->lineEdit->setText(" 编程 ");
    editor->form()->spinBox_orderNum->setValue(3);
    editor->on_pushButton_category_create_clicked();
    QVERIFY(reloaded.wait(10000));
    tree::ItemData* category = find_by_name("编程");
    QVERIFY(category);
    QCOMPARE(category->category, int(tree::kCategory));
    // Categories store their order the same way as courses: 3 in the form becomes 997.
    QCOMPARE(category->order_num, 1000 - 3);

    // "+分类" on the category's row opens the editor for a sub-category.
    panel->slot_category(category->uuid, category->category);
    QCOMPARE(editor->windowTitle(), QString("创建子分类"));
    editor->form()->lineEdit->setText("Python");
    editor->on_pushButton_category_create_clicked();
    QVERIFY(reloaded.wait(10000));
    tree::ItemData* sub = find_by_name("Python");
    QVERIFY(sub);
    QCOMPARE(sub->category, int(tree::kSubCategory));
    // The category is looked up again, because the pointer found above dates from before the
    // reload.
    QCOMPARE(sub->parent_uuid, find_by_name("编程")->uuid);
    QCOMPARE(sub->level, 1);
    // Still the one box of the refused blanks: neither creation added a message.
    QCOMPARE(boxes.count(), 1);
}

void TestCourseForms::course_from_the_form() {
    refresh();
    AddCourseForm* editor = panel->course_editor();
    panel->on_pushButton_createcourse_clicked();
    Ui::AddCourseForm* f = editor->form();
    QCOMPARE(f->textEdit_discrible->toPlainText(), QString("介绍该课程内容详情..."));
    // isVisibleTo() tells whether a pane would show once the editor does, so the answer does not
    // depend on the window being on screen. A course not yet created offers no pictures.
    QVERIFY(!f->widget_img->isVisibleTo(editor) && !f->widget_ad->isVisibleTo(editor));
    QCOMPARE(f->comboBox_first->currentText(), QString("无分类"));
    // The first box has to be set before the second, whose entries it fills: here "Python" and the
    // "no category" entry, so 2.
    f->comboBox_first->setCurrentText("编程");
    QCOMPARE(f->comboBox_second->count(), 2);
    f->comboBox_second->setCurrentText("Python");
    f->lineEdit_course_name->setText("Python 入门");
    f->spinBox_orderNum->setValue(5);
    // Connected before the click, since creating a course reloads twice and both signals are
    // needed.
    QSignalSpy reloaded(panel, &CategoryForm::sg_showCourse);
    MessageRecorder boxes;
    f->pushButton_course_create->click();
    // Stopping at the first signal would leave last() below on the empty page and the new course
    // unread.
    QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() >= 2, 10000);  // empty page, then the new course's page
    QCOMPARE(boxes.count(), 0);
    tree::ItemData* course = find_by_name("Python 入门");
    QVERIFY(course);
    QCOMPARE(course->discrible, QString("介绍该课程内容详情..."));  // read back from the server
    QCOMPARE(course->parent_uuid, find_by_name("Python")->uuid);
    // One level below its sub-category, which is at level 1.
    QCOMPARE(course->level, 2);
    QCOMPARE(course->order_num, 1000 - 5);
    QCOMPARE(reloaded.last()[0].toString(), course->uuid);  // the course just made is reopened
    // Kept as a uuid for the slots that follow.
    course_uuid = course->uuid;
}

void TestCourseForms::picture_size_limits_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("box");
    // Type 3 is the cover and type 4 the advert. The limits are inclusive: 200 * 1024 = 204800
    // passes and one byte more is refused; for adverts it is 1024 * 1024 = 1048576.
    QTest::newRow("cover of 204800 bytes") << 3 << qint64(204800) << "";
    QTest::newRow("cover of 204801 bytes") << 3 << qint64(204801) << "选择图片不允许超过200k";
    QTest::newRow("advert of 1048576 bytes") << 4 << qint64(1048576) << "";
    QTest::newRow("advert of 1048577 bytes") << 4 << qint64(1048577) << "选择图片不允许超过1024k";
}

void TestCourseForms::picture_size_limits() {
    QFETCH(int, type);
    QFETCH(qint64, bytes);
    QFETCH(QString, box);
    ImageWidget widget;
    tree::ItemData course;
    // The type has to be set before a file is chosen, because it decides which limit applies.
    widget.set_course(&course, type);
    MessageRecorder boxes;
    // The size is part of the name, so each row works on a file of its own.
    const QString path = picture_file(dir.filePath(QString("limit-%1.png").arg(bytes)), Qt::red, bytes);
    QCOMPARE(widget.choose_file(path), box.isEmpty());
    // A refused file is not taken over: the path stays empty, as in a widget where nothing was
    // chosen.
    QCOMPARE(widget.current_path(), box.isEmpty() ? path : QString());
    QCOMPARE(boxes.count(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QCOMPARE(boxes.boxes()[0].text, box);
}

void TestCourseForms::cover_and_advert_are_stored() {
    refresh();
    // Looked up after the reload, by the uuid saved when the course was created.
    tree::ItemData* course = panel->tree_widget()->registry()->find(course_uuid);
    QVERIFY(course);
    panel->slot_edit(course_uuid);
    AddCourseForm* editor = panel->course_editor();
    Ui::AddCourseForm* f = editor->form();
    QCOMPARE(editor->windowTitle(), QString("修改课程"));
    QCOMPARE(f->comboBox_first->currentText(), QString("编程"));
    QCOMPARE(f->comboBox_second->currentText(), QString("Python"));
    // The stored 995 is turned back into the 5 that was typed.
    QCOMPARE(f->spinBox_orderNum->value(), 5);
    QVERIFY(f->widget_ad->isVisibleTo(editor));  // the account has adverts
    const QString cover = picture_file(dir.filePath("cover.png"), QColor(0x33, 0x66, 0x99));
    const QString advert = picture_file(dir.filePath("advert.png"), QColor(0xcc, 0x33, 0x33));
    // Hands over the path directly, past the file dialog, which would block the test.
    QVERIFY(f->widget_image->choose_file(cover));
    QVERIFY(f->widget_image_ad->choose_file(advert));
    // Six characters over the limit of 64; the saved text is checked after the reload below.
    f->lineEdit_ad_words->setText(QString(70, QChar(0x5B66)));
    // 0 means "not shown" in the form and is stored as -1, which the picture loop checks for the
    // advert.
    f->spinBox_duration->setValue(0);
    QCOMPARE(f->label_timesecond->text(), QString("不显示"));
    MessageRecorder boxes;
    f->pushButton_course_create->click();

    // Both pictures reach the server's records and the bandwidth server's bytes.
    tree::ItemList pictures;
    // The uploads go on after the click, so the server is asked again until both records are
    // there. The assignment inside the condition keeps the last answer for the loop below.
    QTRY_VERIFY_WITH_TIMEOUT((pictures = server_pictures(course_uuid)).size() == 2, 15000);
    QCOMPARE(boxes.count(), 0);
    for (tree::ItemData* picture : pictures) {
        const QString local = picture->file_type == 3 ? cover : advert;
        // The digest is compared first and the downloaded bytes after it, so a failure tells a
        // wrong record from a wrong upload.
        QCOMPARE(picture->src_md5, md5_hex(file_bytes(local)));
        QVERIFY(picture->upload_finished);
        QVERIFY2(picture->download_url.startsWith(server.base_url() + "/images/"), qPrintable(picture->download_url));
        QCOMPARE(http_get(picture->download_url), file_bytes(local));
        QCOMPARE(picture->size, QFileInfo(local).size());
        if (picture->file_type == 4)
            QCOMPARE(picture->duration, -1);
    }
    refresh();
    course = panel->tree_widget()->registry()->find(course_uuid);
    QCOMPARE(tree::read_advert(course->remark2).words, QString(64, QChar(0x5B66)));

    // The same cover chosen again is not sent again.
    QString cover_key;
    // A new upload would get a new object key, so an unchanged key at the end proves that the
    // cover was not sent again.
    for (tree::ItemData* picture : pictures) {
        if (picture->file_type == 3)
            cover_key = picture->upload_key;
    }
    // The course's pictures come with its page's tree reply, as in the window.
    for (tree::ItemData* picture : server_pictures(course_uuid)) course->images.append(picture);
    panel->slot_edit(course_uuid);
    QVERIFY(f->widget_image->choose_file(cover));
    // Checked first because the next line dereferences it.
    QVERIFY(f->widget_image->selected_record());
    // The digest equals that of the cover attached above, so make_image_record() reuses the record
    // and clears the flag. Without the attached pictures it would find no match and plan an
    // upload.
    QVERIFY(!f->widget_image->selected_record()->need_upload);
    QSignalSpy reloaded(panel, &CategoryForm::sg_showCourse);
    f->pushButton_course_create->click();
    QVERIFY(reloaded.wait(10000));
    // Asked from the server again, since the local record would show the old key even if a new one
    // had been stored.
    for (tree::ItemData* picture : server_pictures(course_uuid)) {
        if (picture->file_type == 3)
            QCOMPARE(picture->upload_key, cover_key);
    }
}

void TestCourseForms::cover_comes_back_into_an_empty_cache() {
    // Emptied before the reload, so no picture can be found on disk and the page has to fetch it.
    QDir(tree::picture_cache_dir()).removeRecursively();
    refresh();  // as after a restart: fresh records
    tree::ItemData* course = panel->tree_widget()->registry()->find(course_uuid);
    CourseDetailForm page(course);
    page.show_header("编程/Python/Python 入门");
    page.chapters()->set_course_item(course);  // the tree reply attaches the pictures
    auto* cover = page.findChild<ImageWidget*>("widget_image");
    // The download runs in the background, so the widget is polled until its picture is there.
    QTRY_VERIFY_WITH_TIMEOUT(cover->has_picture(), 15000);
    // A path inside the cache shows that the picture was downloaded and not read from the
    // cover.png this test wrote.
    QVERIFY(cover->current_path().startsWith(tree::picture_cache_dir()));
    tree::ItemData* record = tree::first_image(course, 3);
    QCOMPARE(md5_hex(file_bytes(cover->current_path())), record->src_md5);
}

void TestCourseForms::chapter_dialogs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("signals_sent");
    QTest::addColumn<QString>("box");  // the chapter dialog's; the others differ in their word
    // The limit of 22 is inclusive. A name of blanks is no error: the dialog closes, with neither
    // a signal nor a box.
    QTest::newRow("22 characters") << QString(22, QChar(0x7AE0)) << 1 << "";
    QTest::newRow("23 characters") << QString(23, QChar(0x7AE0)) << 0 << "长度超过22个字符!";
    QTest::newRow("empty closes without a request") << "  " << 0 << "";
}

void TestCourseForms::chapter_dialogs() {
    QFETCH(QString, name);
    QFETCH(int, signals_sent);
    QFETCH(QString, box);
    MessageRecorder boxes;
    // The three dialogs run without a server: each only emits a signal, and the spies count
    // whether a request would follow.
    AddChapterForm chapter;
    QSignalSpy chapters(&chapter, &AddChapterForm::sg_addchapter);
    chapter.show();
    chapter.form()->lineEdit_chaptername->setText(name);
    chapter.on_pushButton_chapteradd_clicked();
    QCOMPARE(chapters.count(), signals_sent);
    // The dialog stays open only after a refusal, so the name can be corrected; a valid or empty
    // name closes it.
    QCOMPARE(chapter.isVisible(), !box.isEmpty());

    AddPartForm part;
    tree::ItemData h;
    h.uuid = "H";
    h.name = "第一章";
    // The second argument preselects the chapter, and its uuid has to come back as the first
    // argument of the signal.
    part.set_chapters({&h}, "H");
    QSignalSpy parts(&part, &AddPartForm::sg_addPart);
    part.form()->lineEdit_partname->setText(name);
    part.on_pushButton_partadd_clicked();
    QCOMPARE(parts.count(), signals_sent);
    if (signals_sent)
        QCOMPARE(parts[0][0].toString(), QString("H"));

    ChangeChapterPartNameForm rename;
    QSignalSpy renamed(&rename, &ChangeChapterPartNameForm::sg_changeName);
    // The old name and order are handed over so that the dialog can tell a change from none.
    rename.open_for("H", "第一章", 1);
    rename.form()->lineEdit_name->setText(name);
    rename.on_pushButton_namechange_clicked();
    QCOMPARE(renamed.count(), signals_sent);

    // One box from each dialog, in the order they were run: chapter, section, rename.
    QCOMPARE(boxes.count(), box.isEmpty() ? 0 : 3);
    if (!box.isEmpty()) {
        QCOMPARE(boxes.boxes()[0].text, "章名" + box);
        QCOMPARE(boxes.boxes()[1].text, "节名" + box);
        QCOMPARE(boxes.boxes()[2].text, "章节名" + box);
    }
}

void TestCourseForms::chapters_and_sections() {
    refresh();
    tree::ItemData* course = panel->tree_widget()->registry()->find(course_uuid);
    ChapterWidget chapters;
    chapters.show();
    // Connected before set_course_item(), which starts the request whose page is waited for below.
    QSignalSpy pages(&chapters, &ChapterWidget::sg_showPage);
    chapters.set_course_item(course);
    QVERIFY(pages.wait(10000));
    // Page 0 is the one without chapters; page 1 takes over once the first chapter exists.
    QCOMPARE(chapters.form()->stackedWidget->currentIndex(), 0);  // no chapter yet
    QCOMPARE(pages.last()[0].toString(), course_uuid);

    AddChapterForm* add = chapters.chapter_dialog();
    add->form()->lineEdit_chaptername->setText("第一章 基础");
    add->form()->spinBox_chapter_order->setValue(1);
    add->on_pushButton_chapteradd_clicked();
    QVERIFY(pages.wait(10000));
    QCOMPARE(chapters.chapters_list().size(), 1);
    tree::ItemData* chapter = chapters.chapters_list().first();
    // Chapters store the order as typed, unlike courses and categories, which store 1000 minus it.
    QCOMPARE(chapter->order_num, 1);
    QCOMPARE(chapters.form()->stackedWidget->currentIndex(), 1);

    chapters.slot_addPart_ui(chapter->uuid, chapter->category);
    AddPartForm* part = chapters.part_dialog();
    // The dialog opened from a chapter's row has that chapter selected already, so the test does
    // not choose one.
    QCOMPARE(part->form()->comboBox_chapters->currentData().toString(), chapter->uuid);
    part->form()->lineEdit_partname->setText("1.1 变量");
    part->form()->spinBox_part_order->setValue(2);
    part->on_pushButton_partadd_clicked();
    QVERIFY(pages.wait(10000));
    QCOMPARE(chapters.part_list().size(), 1);
    tree::ItemData* section = chapters.part_list().first();
    // The chapter is fetched from the list again, because the page was rebuilt after the section
    // was added.
    QCOMPARE(section->parent_uuid, chapters.chapters_list().first()->uuid);
    QVERIFY(chapters.chapters_list().first()->tree_item->isExpanded());  // the chapter that got it

    // Only a new order number: the change is still sent.
    chapters.slot_changeName_ui(section->uuid);
    ChangeChapterPartNameForm* rename = chapters.rename_dialog();
    // The name is filled in from the section and left alone, so the new order is the only
    // difference.
    QCOMPARE(rename->form()->lineEdit_name->text(), QString("1.1 变量"));
    rename->form()->spinBox_order->setValue(7);
    rename->on_pushButton_namechange_clicked();
    QVERIFY(pages.wait(10000));
    // Sections store the typed 7 unchanged, and the name has to survive a change of order alone.
    QCOMPARE(chapters.part_list().first()->order_num, 7);
    QCOMPARE(chapters.part_list().first()->name, QString("1.1 变量"));
}

void TestCourseForms::move_dialog_preselects() {
    tree::ItemData h1, h2, s1, s2;
    h1.uuid = "H1";
    h1.name = "第一章";
    h2.uuid = "H2";
    h2.name = "第二章";
    s1.uuid = "S1";
    s1.name = "1.1";
    s1.parent_uuid = "H1";
    s2.uuid = "S2";
    s2.name = "2.1";
    s2.parent_uuid = "H2";
    MoveVideoForm form;
    // A video in a section: its parent is no chapter, so "无章" and "无节".
    form.set_lists({&h1, &h2}, {&s1, &s2}, "S1", 4);
    // "S1" is looked up among the chapters only, so a section as parent matches nothing and both
    // boxes fall back to their "none" entries.
    QCOMPARE(form.form()->comboBox_first->currentText(), QString("无章"));
    QCOMPARE(form.form()->comboBox_second->currentText(), QString("无节"));
    QSignalSpy moved(&form, &MoveVideoForm::sg_moveto);
    form.on_pushButton_move_clicked();
    // With neither chapter nor section chosen the target is "0". The second argument is the number
    // given to set_lists(), passed through unchanged.
    QCOMPARE(moved.last()[0].toString(), QString("0"));
    QCOMPARE(moved.last()[1].toInt(), 4);
    // A video in a chapter: that chapter, its sections and "无节".
    form.set_lists({&h1, &h2}, {&s1, &s2}, "H2", 5);
    QCOMPARE(form.form()->comboBox_first->currentText(), QString("第二章"));
    // Only sections of the chosen chapter are offered: "2.1" and the "no section" entry, without
    // "1.1".
    QCOMPARE(form.form()->comboBox_second->count(), 2);
    QCOMPARE(form.form()->comboBox_second->currentText(), QString("无节"));
    form.on_pushButton_move_clicked();
    // Without a section the video goes to the chapter itself.
    QCOMPARE(moved.last()[0].toString(), QString("H2"));
    // Sections come before the "no section" entry, so index 0 is "2.1", and a chosen section takes
    // precedence over its chapter.
    form.form()->comboBox_second->setCurrentIndex(0);
    form.on_pushButton_move_clicked();
    QCOMPARE(moved.last()[0].toString(), QString("S2"));
}

QTEST_MAIN(TestCourseForms)
#include "tst_courseforms.moc"

// Every way the catalogue and a course's chapter tree change through the
// window's own dialogs and row buttons, against a real course server: after
// each, every row names its record and the record names it back, a row's widget
// is its own record's, and every row in view has one. The same is checked the
// moment before each reload, where the tree still holds the rows the change
// itself made; a second round does the changes below a screen of other rows,
// where most rows have no widget yet.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidgetItemIterator>
#include <QtTest>
#include "catalogueprobe.h"
#include "course/data/treedata.h"
#include "course/nets/addcourse.h"
#include "course/others/addcategoryform.h"
#include "course/others/addcourseform.h"
#include "course/others/categoryform.h"
#include "course/others/chapterdialogs.h"
#include "course/others/chapterwidget.h"
#include "course/others/itemwidget.h"
#include "course/others/treewidget.h"
#include "course/others/treewidgetitem.h"
#include "frame/common/common.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "testserver.h"
#include "ui_addcategoryform.h"
#include "ui_addchapterform.h"
#include "ui_addcourseform.h"
#include "ui_addpartform.h"
#include "ui_categoryform.h"
#include "ui_changechapterpartnameform.h"
#include "ui_itemwidget.h"

namespace {

bool shown_in_view(TreeWidget* tree, QTreeWidgetItem* row) {
    for (QTreeWidgetItem* up = row->parent(); up; up = up->parent()) {
        if (!up->isExpanded())
            return false;
    }
    return tree->visualItemRect(row).intersects(tree->viewport()->rect());
}

// What is wrong with the rows, empty when nothing. `in_view` also asks that the
// rows in view have their widgets (which lays the view out).
QString row_faults(TreeWidget* tree, bool in_view) {
    QStringList faults;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* row = *it;
        const tree::ItemData* record = TreeWidgetItem::record_of(row);
        if (!record) {
            faults << "a row without a record";
            continue;
        }
        // A reload forgets the rows (null) before it drops them.
        if (record->tree_item != row && (in_view || record->tree_item))
            faults << record->name + ": its record names another row";
        auto* widget = qobject_cast<ItemWidget*>(tree->itemWidget(row, 0));
        if (widget && widget->record() != record)
            faults << record->name + ": the widget of " + widget->record()->name;
        // A renamed record shows its new name once the server has it.
        if (in_view && widget && widget->form()->label_categoryname->text() != record->name)
            faults << record->name + ": shown as " + widget->form()->label_categoryname->text();
        if (in_view && !widget && shown_in_view(tree, row))
            faults << record->name + ": in view without a widget";
    }
    for (const tree::ItemData* record : tree->registry()->items()) {
        if (record->tree_item && TreeWidgetItem::record_of(record->tree_item) != record)
            faults << record->name + ": names the row of another record";
    }
    return faults.join("; ");
}

}  // namespace

class TestTreeRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void catalogue_changes_data();
    void catalogue_changes();
    void chapter_changes_data();
    void chapter_changes();

private:
    // Runs `change`, waits for the `reloads` it causes and checks the rows then
    // and before every reload.
    void settle(TreeWidget* tree, QObject* sender, const char* reloaded, int reloads,
                const std::function<void()>& change);
    void crowd();
    tree::ItemData* named(TreeWidget* tree, const QString& name) const;
    ItemWidget* row_of(TreeWidget* tree, const QString& name);
    void add_course(const QString& name, const QString& category, const QString& subcategory);

    TestServer server;
    ProgramHost host;
    CategoryForm* panel = nullptr;
    ChapterWidget* chapters = nullptr;
    bool crowded = false;
};

void TestTreeRows::initTestCase() {
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("rows", "pw rows"));
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("rows", "pw rows"), qPrintable(host.error()));
    panel = new CategoryForm;
    panel->resize(320, 480);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // As the window starts: the first course of a new account goes into an empty catalogue.
    QSignalSpy shown(panel, &CategoryForm::sg_showCourse);
    panel->on_pushButton_refresh_clicked();
    QVERIFY(shown.wait(10000));
}

void TestTreeRows::settle(TreeWidget* tree, QObject* sender, const char* reloaded, int reloads,
                          const std::function<void()>& change) {
    QStringList before_reload;
    const QMetaObject::Connection watch =
        connect(tree->model(), &QAbstractItemModel::modelAboutToBeReset, this, [&] {
            const QString faults = row_faults(tree, false);
            if (!faults.isEmpty())
                before_reload << faults;
        });
    QSignalSpy done(sender, reloaded);
    MessageRecorder boxes(1);  // "确定" where a delete asks
    change();
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= reloads, 15000);
    QCoreApplication::sendPostedEvents();
    disconnect(watch);
    QStringList texts;
    for (const uto::MessageRequest& box : boxes.boxes()) {
        if (box.text != "将清除该目录下的所有数据！")
            texts << box.text;
    }
    QCOMPARE(texts.join(" | "), QString());
    QCOMPARE(before_reload.join(" | "), QString());
    QCOMPARE(row_faults(tree, true), QString());
}

tree::ItemData* TestTreeRows::named(TreeWidget* tree, const QString& name) const {
    for (tree::ItemData* record : tree->registry()->items()) {
        if (record->name == name)
            return record;
    }
    return nullptr;
}

// The row widget of the record called `name`, brought into view first (as the
// user scrolls to it); the record's parents are expanded.
ItemWidget* TestTreeRows::row_of(TreeWidget* tree, const QString& name) {
    tree::ItemData* record = named(tree, name);
    if (!record || !record->tree_item)
        return nullptr;
    tree->scrollToItem(record->tree_item);
    QCoreApplication::sendPostedEvents();
    return tree->row_widget(record);
}

// Eighty categories sorted before everything else: what the changes make lands
// below the first screen and the rows of the first round have no widgets.
void TestTreeRows::crowd() {
    if (crowded)
        return;
    crowded = true;
    tree::ItemList fillers;
    for (int i = 0; i < 80; ++i) {
        auto* filler = new tree::ItemData;
        filler->uuid = uto::new_uuid_text();
        filler->name = QString("filler %1").arg(i, 2, 10, QChar('0'));
        filler->category = tree::kCategory;
        filler->parent_uuid = "0";
        filler->order_num = tree::kOrderBase;  // typed 0: before the rows typed 1 and more
        fillers << filler;
    }
    auto* job = NetMgr::instance()->create_job<AddCourse>();
    QSignalSpy added(job, &NetObject::sg_finished);
    job->start(fillers);
    QVERIFY(added.wait(10000));
    QSignalSpy shown(panel, &CategoryForm::sg_showCourse);
    panel->on_pushButton_refresh_clicked();
    QVERIFY(shown.wait(10000));
    panel->tree_widget()->scrollToTop();
}

void TestTreeRows::add_course(const QString& name, const QString& category, const QString& subcategory) {
    panel->form()->pushButton_createcourse->click();
    Ui::AddCourseForm* f = panel->course_editor()->form();
    f->comboBox_first->setCurrentText(category);
    f->comboBox_second->setCurrentText(subcategory);
    f->lineEdit_course_name->setText(name);
    f->spinBox_orderNum->setValue(3);
    f->pushButton_course_create->click();
}

void TestTreeRows::catalogue_changes_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("below_others");
    for (bool below : {false, true}) {
        const char* where = below ? " below a screen of rows" : "";
        for (const char* change :
             {"course at the top level", "category", "sub-category", "course in a category",
              "course in a sub-category", "category renamed", "course renamed",
              "course dropped into a category", "course deleted", "category deleted"})
            QTest::newRow(qPrintable(QString(change) + where)) << QString(change) << below;
    }
}

void TestTreeRows::catalogue_changes() {
    QFETCH(QString, change);
    QFETCH(bool, below_others);
    if (below_others)
        crowd();
    TreeWidget* tree = panel->tree_widget();
    const QString tag = below_others ? " 2" : " 1";
    const QString category = "分类" + tag, subcategory = "子分类" + tag;
    const QString top = "课程 顶层" + tag, in_category = "课程 分类" + tag, in_sub = "课程 子分类" + tag;
    // A change made from a row's button reloads the catalogue once; a delete
    // also tells the pages to close (one more sg_showCourse) before the reload.
    int reloads = 1;
    std::function<void()> act;
    if (change == "course at the top level") {
        act = [&] { add_course(top, "无分类", "无分类"); };
    } else if (change == "category") {
        act = [&] {
            panel->form()->pushButton_createcategory->click();
            panel->category_editor()->form()->lineEdit->setText(category);
            panel->category_editor()->form()->spinBox_orderNum->setValue(2);
            panel->category_editor()->form()->pushButton_category_create->click();
        };
    } else if (change == "sub-category") {
        ItemWidget* row = row_of(tree, category);
        QVERIFY(row);
        act = [&, row] {
            row->form()->pushButton_category->click();
            panel->category_editor()->form()->lineEdit->setText(subcategory);
            panel->category_editor()->form()->pushButton_category_create->click();
        };
    } else if (change == "course in a category") {
        act = [&] { add_course(in_category, category, "无分类"); };
    } else if (change == "course in a sub-category") {
        // The category's row open, so the new row comes into view beneath it.
        tree->expandItem(named(tree, category)->tree_item);
        act = [&] { add_course(in_sub, category, subcategory); };
    } else if (change == "category renamed" || change == "course renamed") {
        const bool course = change == "course renamed";
        ItemWidget* row = row_of(tree, course ? top : category);
        QVERIFY(row);
        act = [&, row, course] {
            row->form()->pushButton_cedit->click();
            if (course) {
                panel->course_editor()->form()->lineEdit_course_name->setText(top + " 新");
                panel->course_editor()->form()->pushButton_course_create->click();
            } else {
                panel->category_editor()->form()->lineEdit->setText(category + " 新");
                panel->category_editor()->form()->pushButton_category_create->click();
            }
        };
    } else if (change == "course dropped into a category") {
        // No reload: the rows are moved in place and the tree is sent as it is.
        tree::ItemData* moved = named(tree, top + " 新");
        tree::ItemData* onto = named(tree, category + " 新");
        QVERIFY(moved && onto);
        tree->scrollToItem(onto->tree_item);
        QCoreApplication::sendPostedEvents();
        std::unique_ptr<QMimeData> data(tree->drag_data(moved->tree_item));
        const QPoint at = tree->visualItemRect(onto->tree_item).topLeft() + QPoint(30, 5);
        QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        tree->handle_drop(&drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(moved->parent_uuid, onto->uuid);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(row_faults(tree, true), QString());
        // Nothing waits for the tree to be stored: the next change must not overtake it.
        QTRY_COMPARE_WITH_TIMEOUT(server_parent_of(moved->uuid), onto->uuid, 10000);
        return;
    } else if (change == "course deleted" || change == "category deleted") {
        ItemWidget* row = row_of(tree, change == "course deleted" ? in_category : category + " 新");
        QVERIFY(row);
        reloads = 2;
        act = [row] { row->form()->pushButton_delete->click(); };
    }
    settle(tree, panel, SIGNAL(sg_showCourse(QString, QString)), reloads, act);
    if (QTest::currentTestFailed())
        return;
    // What the change made is on the server and in the tree.
    QString expected = change == "course at the top level"    ? top
                       : change == "category"                 ? category
                       : change == "sub-category"             ? subcategory
                       : change == "course in a category"     ? in_category
                       : change == "course in a sub-category" ? in_sub
                       : change == "category renamed"         ? category + " 新"
                       : change == "course renamed"           ? top + " 新"
                                                              : QString();
    if (!expected.isEmpty())
        QVERIFY2(named(tree, expected) && named(tree, expected)->tree_item, qPrintable(expected));
    if (change == "course deleted")
        QVERIFY(!named(tree, in_category));
    if (change == "category deleted")
        QVERIFY(!named(tree, category + " 新") && !named(tree, in_sub) && !named(tree, top + " 新"));
}

void TestTreeRows::chapter_changes_data() {
    QTest::addColumn<QString>("change");
    for (const char* change :
         {"chapter", "second chapter", "section in a chapter", "section in a closed chapter",
          "chapter renamed", "section renamed", "section deleted", "chapter deleted"})
        QTest::newRow(change) << QString(change);
}

void TestTreeRows::chapter_changes() {
    QFETCH(QString, change);
    if (!chapters) {
        settle(panel->tree_widget(), panel, SIGNAL(sg_showCourse(QString, QString)), 1,
               [this] { add_course("章节课程", "无分类", "无分类"); });
        QVERIFY(named(panel->tree_widget(), "章节课程"));
        chapters = new ChapterWidget;
        chapters->resize(320, 480);
        chapters->show();
        QSignalSpy pages(chapters, &ChapterWidget::sg_showPage);
        chapters->set_course_item(named(panel->tree_widget(), "章节课程"));
        QVERIFY(pages.wait(10000));
    }
    TreeWidget* tree = chapters->tree_widget();
    std::function<void()> act;
    if (change == "chapter" || change == "second chapter") {
        const QString name = change == "chapter" ? "第一章" : "第二章";
        act = [this, name] {
            chapters->on_pushButton_addchapter_clicked();
            chapters->chapter_dialog()->form()->lineEdit_chaptername->setText(name);
            chapters->chapter_dialog()->form()->spinBox_chapter_order->setValue(name == "第一章" ? 1 : 2);
            chapters->chapter_dialog()->form()->pushButton_chapteradd->click();
        };
    } else if (change.startsWith("section in")) {
        const bool closed = change.contains("closed");
        ItemWidget* row = row_of(tree, closed ? "第二章" : "第一章");
        QVERIFY(row);
        if (closed)
            tree->collapseAll();
        act = [this, row, closed] {
            row->form()->pushButton_part->click();
            chapters->part_dialog()->form()->lineEdit_partname->setText(closed ? "2.1" : "1.1");
            chapters->part_dialog()->form()->pushButton_partadd->click();
        };
    } else if (change.endsWith("renamed")) {
        const QString name = change == "chapter renamed" ? "第一章" : "1.1";
        ItemWidget* row = row_of(tree, name);
        QVERIFY(row);
        act = [this, row, name] {
            row->form()->pushButton_cedit->click();
            chapters->rename_dialog()->form()->lineEdit_name->setText(name + " 新");
            chapters->rename_dialog()->form()->pushButton_namechange->click();
        };
    } else {
        ItemWidget* row = row_of(tree, change == "section deleted" ? "1.1 新" : "第一章 新");
        QVERIFY(row);
        act = [row] { row->form()->pushButton_delete->click(); };
    }
    settle(tree, chapters, SIGNAL(sg_showPage(QString, QString)), 1, act);
    if (QTest::currentTestFailed())
        return;
    const QString expected = change == "chapter"                       ? "第一章"
                             : change == "second chapter"              ? "第二章"
                             : change == "section in a chapter"        ? "1.1"
                             : change == "section in a closed chapter" ? "2.1"
                             : change == "chapter renamed"             ? "第一章 新"
                             : change == "section renamed"             ? "1.1 新"
                                                                       : QString();
    if (!expected.isEmpty())
        QVERIFY2(named(tree, expected) && named(tree, expected)->tree_item, qPrintable(expected));
    if (change == "section deleted")
        QVERIFY(!named(tree, "1.1 新"));
    if (change == "chapter deleted")
        QVERIFY(!named(tree, "第一章 新") && named(tree, "2.1"));
}

QTEST_MAIN(TestTreeRows)
#include "tst_treerows.moc"

// The category tree and its panel: rows, order, drag and drop, delete and
// sign-out, against a real course server where the server is involved.
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>
#include "catalogueprobe.h"
#include "course/data/treedata.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/nets/getcourse.h"
#include "course/others/categoryform.h"
#include "course/others/itemwidget.h"
#include "course/others/treewidget.h"
#include "course/others/treewidgetitem.h"
#include "frame/gdata.h"
#include "frame/net/netmgr.h"
#include "messagerecorder.h"
#include "programhost.h"
#include "testserver.h"
#include "ui_categoryform.h"
#include "ui_itemwidget.h"

namespace {

// Builds a catalogue entry from the few values a test cares about. The name starts as a copy of
// the uuid, and the id is left alone. The sort number depends on the kind: a course typed 2 gets
// 998, while a section typed 2 keeps 2. This relies on the kinds up to kCourse being the catalogue
// ones and the greater ones being chapters and sections.
tree::ItemData* record(const QString& uuid, int category, int typed, const QString& parent, int level) {
    auto* r = new tree::ItemData;
    r->uuid = uuid;
    r->name = uuid;
    r->category = category;
    r->parent_uuid = parent;
    r->level = level;
    // The catalogue keeps 1000 − typed; chapters and sections keep the typed number.
    r->order_num = category > tree::kCourse ? typed : tree::kOrderBase - typed;
    return r;
}

// Categories A (typed 2) and B (typed 1); A holds sub-category A1 (with course c1)
// and course c2; c3 is a top-level course.
tree::ItemList small_catalogue() {
    // The list is out of tree order on purpose: c1 comes before its parent A1, so a rebuild cannot
    // count on parents arriving first. Parent "0" means the top level, and the level is the depth
    // below it: A is 0, A1 is 1, c1 is 2.
    return {record("c1", tree::kCourse, 1, "A1", 2), record("A", tree::kCategory, 2, "0", 0),
            record("B", tree::kCategory, 1, "0", 0), record("A1", tree::kSubCategory, 1, "A", 1),
            record("c2", tree::kCourse, 1, "A", 1), record("c3", tree::kCourse, 3, "0", 0)};
}

// The rows as "uuid(children…)" in view order.
QString shape(QTreeWidgetItem* row) {
    // Recurses depth first. A row without children is its bare uuid, so A with sub-category A1
    // (holding c1) and course c2 reads "A(A1(c1) c2)", and one string comparison checks both
    // nesting and order.
    QString text = TreeWidgetItem::record_of(row)->uuid;
    if (row->childCount()) {
        QStringList children;
        for (int i = 0; i < row->childCount(); ++i) children << shape(row->child(i));
        text += "(" + children.join(' ') + ")";
    }
    return text;
}

// Joins the top-level rows with spaces, as in "B A(A1(c1) c2) c3"; an empty tree gives an empty
// string.
QString shape(QTreeWidget* tree) {
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) rows << shape(tree->topLevelItem(i));
    return rows.join(' ');
}

// Call this right after starting the job, before events are processed: the spy sees only signals
// sent after it is attached. The result says that the job finished within ten seconds, not that it
// succeeded.
bool wait_job(NetObject* job) {
    QSignalSpy done(job, &NetObject::sg_finished);
    return done.wait(10000) || done.count() > 0;
}

}  // namespace

// Qt Test runs the slots in the order declared here, and that order matters. Tests that build
// their own TreeWidget stand alone, but those using the panel share one server catalogue:
// initTestCase fills it, the drag test moves course-free, the delete test expects it at its new
// place, and sign-out comes last because it ends the session the others need.
class TestCatalogueTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rebuild_orders_siblings();
    void move_row_data();
    void move_row();
    void row_buttons_follow_the_row();
    void rows_get_widgets_as_they_come_into_view();
    void hover_buttons_take_no_visible_ones_place_data();
    void hover_buttons_take_no_visible_ones_place();
    void delete_asks_first();
    void refresh_reads_the_server();
    void drag_and_drop_is_stored();
    void delete_is_stored();
    void sign_out_empties_the_tree();

private:
    void refresh();
    tree::ItemData* find(const QString& name) const;

    TestServer server;
    ProgramHost host;
    // Created once in initTestCase, after signing in, and used by each test that talks to the
    // server.
    CategoryForm* panel = nullptr;
};

void TestCatalogueTree::initTestCase() {
    // Qt must know the list type by name before a signal spy or a queued connection can carry it
    // as an argument.
    qRegisterMetaType<tree::ItemList>();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.add_account("pub", "pass word"));
    // The order is fixed: the program needs a running server to connect to, and the account must
    // exist before it can sign in.
    QVERIFY2(host.start(server), qPrintable(host.error()));
    QVERIFY2(host.sign_in("pub", "pass word"), qPrintable(host.error()));
    panel = new CategoryForm;
    panel->resize(320, 480);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));

    // The catalogue, made with the program's own requests.
    tree::ItemData* art = record("", tree::kCategory, 2, "0", 0);
    art->uuid = "cat-art";
    art->name = "艺术";
    tree::ItemData* math = record("cat-math", tree::kCategory, 1, "0", 0);
    math->name = "数学";
    tree::ItemData* paint = record("sub-paint", tree::kSubCategory, 1, "cat-art", 1);
    paint->name = "绘画";
    auto* add = NetMgr::instance()->create_job<AddCourse>();
    // The categories go first, in one request, and the job is waited for, so that the courses
    // added below find their parents already stored.
    add->start({art, math, paint});
    QVERIFY(wait_job(add));
    for (auto [uuid, parent, typed] : {std::make_tuple("course-oil", "sub-paint", 2),
                                       std::make_tuple("course-ink", "sub-paint", 1),
                                       std::make_tuple("course-algebra", "cat-math", 1),
                                       std::make_tuple("course-free", "0", 3)}) {
        // Level 0 is passed even for courses two levels down. refresh_reads_the_server later
        // expects level 2 for course-oil, so the depth read back does not come from this value.
        tree::ItemData* course = record(uuid, tree::kCourse, typed, parent, 0);
        auto* job = NetMgr::instance()->create_job<AddCourseEx>();
        job->start(course, nullptr);
        QVERIFY(wait_job(job));
    }
}

void TestCatalogueTree::rebuild_orders_siblings() {
    TreeWidget tree;
    tree.rebuild(small_catalogue(), QString());
    // Lower typed numbers come first, which means higher stored ones: B is 999, A is 998 and c3 is
    // 997. Inside A both entries are typed 1, and the sub-category stands before the course.
    QCOMPARE(shape(&tree), QString("B A(A1(c1) c2) c3"));
    QCOMPARE(tree.registry()->items().size(), 6);
    // Rows with a kind past courses are not shown in the catalogue, and levels
    // beyond 2 or unknown parents keep no row but stay registered.
    tree::ItemList list = small_catalogue();
    list << record("h", tree::kChapter, 1, "0", 0) << record("deep", tree::kCourse, 1, "c1", 3)
         << record("lost", tree::kCourse, 1, "nowhere", 1) << record("x", tree::kKindMissing, 1, "0", 0);
    tree.rebuild(list, QString());
    QCOMPARE(shape(&tree), QString("B A(A1(c1) c2) c3"));
    // Six from the small catalogue plus "deep" and "lost" make 8; "h" and "x" are not even
    // registered.
    QCOMPARE(tree.registry()->items().size(), 8);
    // The chapter tree: chapters and sections in ascending typed order.
    tree.rebuild({record("s2", tree::kSection, 2, "h1", 1), record("h2", tree::kChapter, 2, "C", 0),
                  record("h1", tree::kChapter, 1, "C", 0), record("s1", tree::kSection, 1, "h1", 1)},
                 "C");
    QCOMPARE(shape(&tree), QString("h1(s1 s2) h2"));
}

void TestCatalogueTree::move_row_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<bool>("into");
    QTest::addColumn<QString>("rows");  // empty: nothing moves and nothing is sent
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("level");
    // c3 goes from level 0 to level 1 because it now sits directly under a top-level category.
    QTest::newRow("course into a category") << "B" << "c3" << true << "B(c3) A(A1(c1) c2)" << "B" << 1;
    QTest::newRow("course after a sub-category joins its category")
        << "A1" << "c1" << false << "B A(A1 c1 c2) c3" << "A" << 1;
    // Siblings of one kind are put back in order at once; the tree is still sent.
    QTest::newRow("category after its sibling") << "A" << "B" << false << "B A(A1(c1) c2) c3" << "0" << 0;
    // The sub-category takes its course along. A1 stays at level 1, only its parent changes from A
    // to B.
    QTest::newRow("sub-category with its course into another category")
        << "B" << "A1" << true << "B(A1(c1)) A(c2) c3" << "B" << 1;
    // The last two rows are refused moves: a course holds no other course, and a category cannot
    // go inside another one.
    QTest::newRow("course onto a course") << "c2" << "c3" << true << "" << "" << 0;
    QTest::newRow("category into a category") << "B" << "A" << true << "" << "" << 0;
}

void TestCatalogueTree::move_row() {
    QFETCH(QString, target);
    QFETCH(QString, dragged);
    QFETCH(bool, into);
    QFETCH(QString, rows);
    QFETCH(QString, parent);
    QFETCH(int, level);
    TreeWidget tree;
    tree.rebuild(small_catalogue(), QString());
    tree.expandAll();
    QSignalSpy sent(&tree, &TreeWidget::sg_uptoService);
    tree::ItemData* t = tree.registry()->find(target);
    tree::ItemData* d = tree.registry()->find(dragged);
    // Taken before the move, so that a refused move can be shown to leave the level untouched.
    const int old_level = d->level;
    // move_row is given only the two rows; whether the dragged one goes inside the target or after
    // it comes from this mode, so it has to be set first.
    tree.set_into_mode(into);
    tree.move_row(t->tree_item, d->tree_item);
    if (rows.isEmpty()) {
        QCOMPARE(sent.count(), 0);
        QCOMPARE(shape(&tree), QString("B A(A1(c1) c2) c3"));
        QCOMPARE(d->level, old_level);
        return;
    }
    QCOMPARE(sent.count(), 1);
    QCOMPARE(shape(&tree), rows);
    QCOMPARE(d->parent_uuid, parent);
    QCOMPARE(d->level, level);
    QVERIFY(d->tree_item->isSelected());
    // Every row shows its record again once it can be seen.
    tree.expandAll();
    for (tree::ItemData* r : tree.registry()->items()) {
        QVERIFY2(tree.row_widget(r), qPrintable(r->uuid));
        QCOMPARE(tree.row_widget(r)->record(), r);
        // Top-level rows have no parent row to compare with. For the others, the parent named in
        // the record must be the row they really hang under, including children that moved along
        // with their parent.
        if (r->tree_item->parent())
            QCOMPARE(r->parent_uuid, TreeWidgetItem::record_of(r->tree_item->parent())->uuid);
    }
}

void TestCatalogueTree::row_buttons_follow_the_row() {
    TreeWidget tree;
    tree.rebuild(small_catalogue(), QString());
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree::ItemData* a = tree.registry()->find("A");
    Ui::ItemWidget* row = tree.row_widget(a)->form();
    // The button names read the other way round from what one might expect: pushButton_hide is the
    // one seen on a collapsed row, and clicking it expands; pushButton_show is seen on an expanded
    // row and collapses it.
    QVERIFY(row->pushButton_hide->isVisibleTo(tree.row_widget(a)));
    QVERIFY(row->pushButton_category->isVisibleTo(tree.row_widget(a)));
    row->pushButton_hide->click();
    QVERIFY(a->tree_item->isExpanded());
    QVERIFY(row->pushButton_show->isVisibleTo(tree.row_widget(a)));
    QVERIFY(!row->pushButton_hide->isVisibleTo(tree.row_widget(a)));
    row->pushButton_show->click();
    QVERIFY(!a->tree_item->isExpanded());
    QVERIFY(row->pushButton_hide->isVisibleTo(tree.row_widget(a)));
    // Courses are leaves: no expand buttons, a spacer instead, no "+分类".
    Ui::ItemWidget* course = tree.row_widget(tree.registry()->find("c3"))->form();
    QVERIFY(!course->pushButton_hide->isVisibleTo(tree.row_widget(tree.registry()->find("c3"))));
    QVERIFY(!course->pushButton_category->isVisibleTo(tree.row_widget(tree.registry()->find("c3"))));
    QVERIFY(course->widget_space->isVisibleTo(tree.row_widget(tree.registry()->find("c3"))));
    // Clicking a course asks for its page with its path.
    QSignalSpy show(&tree, &TreeWidget::sg_showCourse);
    tree.expandAll();
    tree.slot_itemClicked(tree.registry()->find("c1")->tree_item, 0);
    QCOMPARE(show.count(), 1);
    // The path runs from the outermost category down to the course itself, joined with slashes.
    QCOMPARE(show[0][1].toString(), QString("A/A1/c1"));
    // A click on a category sends no such request, so the count stays at 1.
    tree.slot_itemClicked(a->tree_item, 0);
    QCOMPARE(show.count(), 1);
}

// A large catalogue: the rows far below the view have no widget yet, and each
// way a row comes into view (scrolling, a taller view, expanding) gives it one.
void TestCatalogueTree::rows_get_widgets_as_they_come_into_view() {
    tree::ItemList list;
    // 300 categories with three courses each give 1200 records. The zero-padded names follow the
    // sort order, cat000 first, and the highest typed number, 300, still leaves a positive stored
    // one, 700.
    for (int i = 0; i < 300; ++i) {
        const QString category = QString("cat%1").arg(i, 3, 10, QChar('0'));
        list << record(category, tree::kCategory, i + 1, "0", 0);
        for (int k = 0; k < 3; ++k)
            list << record(QString("%1-c%2").arg(category).arg(k), tree::kCourse, 3 - k, category, 1);
    }
    TreeWidget tree;
    tree.resize(300, 200);
    tree.rebuild(list, QString());
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree::TreeData* rows = tree.registry();
    // A widget alone is not enough: it must also belong to the record asked for.
    auto shown = [&](const QString& uuid) {
        ItemWidget* widget = tree.row_widget(rows->find(uuid));
        return widget && widget->record() == rows->find(uuid);
    };
    QVERIFY(shown("cat000") && shown("cat005"));
    QVERIFY(!shown("cat299"));
    tree.scrollToBottom();
    QVERIFY(shown("cat299") && shown("cat295"));
    tree.scrollToTop();
    // cat120 is the 121st row while all are collapsed, so it fits into 4000 pixels as long as a
    // row is no taller than about 33.
    tree.resize(300, 4000);
    // Delivers the events left waiting by the resize, so that the check does not run ahead of the
    // work they trigger.
    QCoreApplication::sendPostedEvents();
    QVERIFY(shown("cat120"));
    tree.resize(300, 200);
    tree.scrollToBottom();
    // cat299 itself is in view, but it is still collapsed, so its courses have had no reason to
    // get widgets.
    QVERIFY(!shown("cat299-c0"));
    tree.expandItem(rows->find("cat299")->tree_item);
    QCoreApplication::sendPostedEvents();
    // Expanding adds three rows below the old end, so the view has to be scrolled again. Course c0
    // is typed 3 and therefore the very last row.
    tree.scrollToBottom();
    QVERIFY(shown("cat299-c0") && shown("cat299-c2"));
}

void TestCatalogueTree::hover_buttons_take_no_visible_ones_place_data() {
    QTest::addColumn<int>("category");
    QTest::newRow("category: +分类") << int(tree::kCategory);
    QTest::newRow("chapter: +节") << int(tree::kChapter);
}

void TestCatalogueTree::hover_buttons_take_no_visible_ones_place() {
    QFETCH(int, category);
    tree::ItemData* node = record("hovered", category, 1, "0", 0);
    node->name = "第一章";
    // With the program's theme, which gives the row's buttons their fixed size.
    QWidget holder;
    QFile theme(":/utoencrypt100.css");
    QVERIFY(theme.open(QIODevice::ReadOnly));
    holder.setStyleSheet(QString::fromUtf8(theme.readAll()));
    ItemWidget row(node, &holder);
    row.resize(260, 32);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    Ui::ItemWidget* form = row.form();
    QPushButton* add = category == tree::kChapter ? form->pushButton_part : form->pushButton_category;
    // Positions are taken relative to the row, so buttons nested in different containers can be
    // compared directly.
    auto place = [&](QWidget* button) { return QRect(button->mapTo(&row, QPoint()), button->size()); };
    QVERIFY(add->isVisible() && !form->pushButton_delete->isVisible());
    const QRect before = place(add);
    // The event is sent straight to the row, so the test does not depend on where the real mouse
    // pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&row, &enter);
    // Showing buttons only posts a request for a new layout. Without delivering it here, the old
    // positions would be measured and the comparison below would hold without proving anything.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(form->pushButton_cedit->isVisible() && form->pushButton_delete->isVisible());
    // The pointer that rested on the add button still rests on it, not on delete.
    QCOMPARE(place(add), before);
    QVERIFY(!place(form->pushButton_delete).intersects(before));
    QVERIFY(!place(form->pushButton_cedit).intersects(before));
}

void TestCatalogueTree::delete_asks_first() {
    TreeWidget tree;
    tree.rebuild(small_catalogue(), QString());
    QSignalSpy deleted(&tree, &TreeWidget::sg_delete);
    ItemWidget* row = tree.row_widget(tree.registry()->find("c3"));
    {
        // The number is the index of the button the recorder presses: 0 is "取消", 1 is "确定". The
        // block ends this recorder before the confirming one is created.
        MessageRecorder cancel(0);
        row->form()->pushButton_delete->click();
        QCOMPARE(cancel.count(), 1);
        QCOMPARE(cancel.boxes()[0].text, QString("将清除该目录下的所有数据！"));
        QCOMPARE(cancel.boxes()[0].buttons, (QStringList{"取消", "确定"}));
    }
    QCOMPARE(deleted.count(), 0);
    MessageRecorder confirm(1);
    row->form()->pushButton_delete->click();
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted[0][0].toString(), QString("c3"));
}

// Reloads the panel from the server and returns once sg_showCourse has arrived. The spy is
// attached before the click so that the signal cannot be missed, and a message box during the
// reload counts as a failure.
void TestCatalogueTree::refresh() {
    QSignalSpy shown(panel, &CategoryForm::sg_showCourse);
    MessageRecorder boxes;
    panel->on_pushButton_refresh_clicked();
    QVERIFY(shown.wait(10000));
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(panel->form()->stackedWidget_category->currentIndex(), 1);
}

// Looks up by uuid, despite the parameter's name: "cat-art" finds the record called "艺术".
tree::ItemData* TestCatalogueTree::find(const QString& name) const {
    return panel->tree_widget()->registry()->find(name);
}

void TestCatalogueTree::refresh_reads_the_server() {
    refresh();
    panel->tree_widget()->expandAll();
    QCOMPARE(shape(panel->tree_widget()),
             QString("cat-math(course-algebra) cat-art(sub-paint(course-ink course-oil)) course-free"));
    QCOMPARE(find("cat-art")->name, QString("艺术"));
    // Typed 2 must come back as 998, so the stored form survives the trip to the server and back.
    QCOMPARE(find("course-oil")->order_num, tree::kOrderBase - 2);
    QCOMPARE(find("course-oil")->level, 2);
    // record() sets no id, so a positive one was filled in while the entry was stored and read
    // back.
    QVERIFY(find("course-oil")->id > 0);
}

void TestCatalogueTree::drag_and_drop_is_stored() {
    refresh();
    TreeWidget* tree = panel->tree_widget();
    tree->expandAll();
    // Lets the expanded tree settle, since the row rectangles used below depend on its layout.
    QApplication::processEvents();
    QTreeWidgetItem* dragged = find("course-free")->tree_item;
    QTreeWidgetItem* target = find("cat-math")->tree_item;
    const QRect rect = tree->visualItemRect(target);
    QCOMPARE(tree->itemAt(rect.topLeft() + QPoint(20, 5)), target);
    // The test owns the data and the events only borrow the pointer, so it has to outlive them
    // all.
    std::unique_ptr<QMimeData> data(tree->drag_data(dragged));

    // Near the left edge the drop goes after the target: not allowed for a
    // course after a category, so no indicator.
    QDragMoveEvent after(rect.topLeft() + QPoint(20, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    tree->handle_drag_move(&after);
    QVERIFY(!tree->is_into_mode());
    QVERIFY(!tree->indicator_shown());
    // Only the horizontal offset differs from the event before: 20 pixels in means "after the
    // target", 30 means "into it".
    QDragMoveEvent into(rect.topLeft() + QPoint(30, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    tree->handle_drag_move(&into);
    QVERIFY(tree->is_into_mode());
    QVERIFY(tree->indicator_shown());

    // Foreign data is refused.
    QMimeData foreign;
    // The format is the tree's own and only the content is wrong, so the refusal cannot rest on
    // the format name.
    foreign.setData(TreeWidget::drag_format(), "12345");
    QDropEvent stranger(rect.topLeft() + QPoint(30, 5), Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    tree->handle_drop(&stranger);
    QVERIFY(!stranger.isAccepted());

    QDropEvent drop(rect.topLeft() + QPoint(30, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    MessageRecorder boxes;
    tree->handle_drop(&drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!tree->indicator_shown());
    QCOMPARE(find("course-free")->parent_uuid, QString("cat-math"));
    // The whole tree is sent and nothing waits for the answer: ask the server
    // until it has the move.
    QTRY_COMPARE_WITH_TIMEOUT(server_parent_of("course-free"), QString("cat-math"), 10000);
    QCOMPARE(boxes.count(), 0);

    // Read back from the server.
    refresh();
    tree->expandAll();
    // course-free is typed 3 and so lands behind course-algebra, typed 1, in its new category.
    QCOMPARE(shape(tree), QString("cat-math(course-algebra course-free) cat-art(sub-paint(course-ink course-oil))"));
    QCOMPARE(find("course-free")->level, 1);
}

void TestCatalogueTree::delete_is_stored() {
    refresh();
    QSignalSpy shown(panel, &CategoryForm::sg_showCourse);
    // Calls the panel directly, so no confirmation is asked here; delete_asks_first covers that.
    panel->slot_delete("sub-paint");
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 2, 10000);  // after the delete, then after the refresh
    // Also waits for cat-art, because a tree caught empty in the middle of a reload would lack
    // sub-paint too.
    QTRY_VERIFY(find("cat-art") && !find("sub-paint"));
    panel->tree_widget()->expandAll();
    // course-free is under cat-math only because drag_and_drop_is_stored ran before. The two
    // courses of sub-paint are gone along with it.
    QCOMPARE(shape(panel->tree_widget()), QString("cat-math(course-algebra course-free) cat-art"));
    QVERIFY(!find("course-oil"));
}

void TestCatalogueTree::sign_out_empties_the_tree() {
    refresh();
    QVERIFY(panel->tree_widget()->topLevelItemCount() > 0);
    // The session ends first and the panel is told afterwards, so the refresh below really runs
    // signed out.
    host.sign_out();
    panel->show_signed_out();
    QCOMPARE(panel->tree_widget()->topLevelItemCount(), 0);
    QCOMPARE(panel->form()->stackedWidget_category->currentWidget(), panel->form()->page_signed_out);
    // Signed out, a refresh asks to sign in and leaves everything as it is.
    MessageRecorder boxes;
    panel->on_pushButton_refresh_clicked();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].text, QString("请先登录！"));
    QCOMPARE(panel->form()->stackedWidget_category->currentWidget(), panel->form()->page_signed_out);
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(TestCatalogueTree)
#include "tst_cataloguetree.moc"

// Frameless helpers, frames and the skin service.
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>
#include "frame/skin/dragproxy.h"
#include "frame/skin/dragregion.h"
#include "frame/skin/framegeometry.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinroute.h"
#include "frame/skin/uptypetext.h"
#include "ui_skinform.h"

namespace {

// Work area that init() installs before every test. bottom() is 1039, the last row inside it, not
// 1040.
const QRect kScreen(0, 0, 1920, 1040);

// Sends the press straight to the widget, so the window need not be shown. The global position is
// computed from the local one, since the drag code measures in screen coordinates.
void press(QWidget* w, const QPoint& local) {
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Fills both the current and the previous position with the same point, so the distance dragged
// can only come from the recorded press.
void hover(QWidget* w, const QPoint& local) {
    QHoverEvent e(QEvent::HoverMove, local, local);
    QApplication::sendEvent(w, &e);
}

// Takes a global point, because the window itself moves during a drag and a local point would
// shift with it. A move event has no causing button; the held one appears only in the buttons
// argument.
void move_pressed(QWidget* w, const QPoint& global) {
    QMouseEvent e(QEvent::MouseMove, w->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

class TestSkin : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, which undoes the work area that
    // main_frame_size_by_screen_width sets.
    void init() { uto::set_available_geometry(kScreen); }

    void region_of_point_data();
    void region_of_point();
    void resize_by_border_data();
    void resize_by_border();
    void move_by_title_stops_at_work_area_bottom();
    void disabled_proxy_ignores_presses();

    void framing_twice_gives_one_frame();
    void about_frame_has_minimum_size();
    void dialog_frame_hides_main_only_parts();
    void main_frame_size_by_screen_width_data();
    void main_frame_size_by_screen_width();
    void resize_to_content_data();
    void resize_to_content();
    void maximise_and_restore();
    void shadow_off_clears_margins();
    void more_menu_opens_below_button();
    void user_button_asks_for_login();
    void account_line_follows_user_text();
    void upload_type_texts_data();
    void upload_type_texts();
};

// Regions count clockwise from the top edge: 0 top, 1 top-right, 2 right, on to 7 top-left; 8 is
// the centre and 9 is outside. Opposite corners share a diagonal cursor.
void TestSkin::region_of_point_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("region");
    QTest::addColumn<int>("cursor");
    // A 400 × 300 window with 6-pixel borders.
    QTest::newRow("top-left corner") << QPoint(5, 5) << 7 << int(Qt::SizeFDiagCursor);
    // Border pixels are 0 to 5, so x = 6 is the first one past the corner.
    QTest::newRow("top edge starts after the corner") << QPoint(6, 5) << 0 << int(Qt::SizeVerCursor);
    // On the right the border starts at 400 - 6 = 394, which makes 393 the last centre column.
    QTest::newRow("top-right corner") << QPoint(394, 0) << 1 << int(Qt::SizeBDiagCursor);
    QTest::newRow("right edge") << QPoint(394, 150) << 2 << int(Qt::SizeHorCursor);
    QTest::newRow("bottom-right corner") << QPoint(399, 299) << 3 << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom edge") << QPoint(200, 294) << 4 << int(Qt::SizeVerCursor);
    QTest::newRow("bottom-left corner") << QPoint(0, 299) << 5 << int(Qt::SizeBDiagCursor);
    QTest::newRow("left edge") << QPoint(5, 150) << 6 << int(Qt::SizeHorCursor);
    QTest::newRow("centre") << QPoint(200, 150) << 8 << int(Qt::ArrowCursor);
    QTest::newRow("centre's last pixel") << QPoint(393, 293) << 8 << int(Qt::ArrowCursor);
    // Valid columns are 0 to 399, so x = 400 is already outside.
    QTest::newRow("outside") << QPoint(400, 150) << 9 << int(Qt::ArrowCursor);
}

// Checks the same point at three levels: the free function, a proxy on a real widget, and the
// cursor after a hover event. The proxy is given no margins, so its own default must match the 6
// pixels passed to drag_region().
void TestSkin::region_of_point() {
    QFETCH(QPoint, point);
    QFETCH(int, region);
    QFETCH(int, cursor);
    QCOMPARE(uto::drag_region(point, QSize(400, 300), QMargins(6, 6, 6, 6)), region);
    QCOMPARE(int(uto::region_cursor(region)), cursor);

    QWidget w;
    w.resize(400, 300);
    DragProxy proxy(&w);
    QCOMPARE(proxy.region_at(point), region);
    hover(&w, point);
    QCOMPARE(int(w.cursor().shape()), cursor);
}

void TestSkin::resize_by_border_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");
    // Window at (100, 100), 400 × 300, limits 300 × 200 … 600 × 500.
    QTest::newRow("right edge wider") << QPoint(397, 150) << QPoint(50, 9) << QRect(100, 100, 450, 300);
    // An edge uses one axis only: the 7 sideways is ignored, while -40 moves the top from 100 to
    // 60 and adds 40 to the height.
    QTest::newRow("top edge taller") << QPoint(200, 2) << QPoint(7, -40) << QRect(100, 60, 400, 340);
    // Dragging a top-left corner moves the origin and shrinks the size by the same amount, so the
    // bottom-right corner stays put: 400 - 20 = 380 and 300 - 30 = 270.
    QTest::newRow("top-left corner") << QPoint(2, 2) << QPoint(20, 30) << QRect(120, 130, 380, 270);
    QTest::newRow("bottom-left corner") << QPoint(2, 297) << QPoint(-50, 50) << QRect(50, 100, 450, 350);
    // The width would be 400 - 150 = 250, below 300. The whole step is refused, even though a
    // height of 340 would be allowed.
    QTest::newRow("below minimum width: nothing, height neither")
        << QPoint(397, 297) << QPoint(-150, 40) << QRect(100, 100, 400, 300);
    // 300 + 250 = 550 exceeds the maximum of 500, and the height is not clamped to the limit but
    // left unchanged.
    QTest::newRow("above maximum height: nothing")
        << QPoint(200, 297) << QPoint(0, 250) << QRect(100, 100, 400, 300);
    // Limits are inclusive: 400 - 100 = 300 is accepted.
    QTest::newRow("exactly the minimum") << QPoint(397, 150) << QPoint(-100, 0) << QRect(100, 100, 300, 300);
    QTest::newRow("centre press does not resize")
        << QPoint(200, 150) << QPoint(50, 50) << QRect(100, 100, 400, 300);
}

void TestSkin::resize_by_border() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    QWidget w;
    w.setMinimumSize(300, 200);
    w.setMaximumSize(600, 500);
    w.setGeometry(100, 100, 400, 300);
    // Declared after the window, so the proxy is destroyed first and never outlives the widget it
    // watches.
    DragProxy proxy(&w);
    press(&w, from);
    // Hover positions are widget-local; the proxy measures the drag globally.
    hover(&w, from + delta);
    QCOMPARE(w.geometry(), expected);
}

// Pressing inside the title widget starts a move. The window then follows the pointer and keeps
// the grab point under it.
void TestSkin::move_by_title_stops_at_work_area_bottom() {
    QWidget w;
    w.setGeometry(100, 100, 400, 300);
    QWidget title(&w);
    title.setGeometry(0, 0, 400, 40);
    DragProxy proxy(&w);
    proxy.set_title_widget(&title);

    press(&w, QPoint(50, 20));
    // Taken before any move, while the window is still at (100, 100); afterwards the same local
    // point would map elsewhere.
    const QPoint start = w.mapToGlobal(QPoint(50, 20));
    move_pressed(&w, start + QPoint(30, 40));
    QCOMPARE(w.pos(), QPoint(130, 140));
    // At or below the work area's bottom line the window stays where it was.
    move_pressed(&w, QPoint(start.x() + 10, kScreen.bottom()));
    QCOMPARE(w.pos(), QPoint(130, 140));

    // A press outside the title widget never moves the window.
    QWidget other;
    other.setGeometry(100, 100, 400, 300);
    DragProxy other_proxy(&other);
    other_proxy.set_title_widget(&title);
    press(&other, QPoint(200, 200));
    move_pressed(&other, other.mapToGlobal(QPoint(260, 260)));
    QCOMPARE(other.pos(), QPoint(100, 100));
}

// Repeats the drag that widens the window to 450 in resize_by_border, 397 to 447 being +50, and
// expects no change.
void TestSkin::disabled_proxy_ignores_presses() {
    QWidget w;
    w.setGeometry(100, 100, 400, 300);
    DragProxy proxy(&w);
    proxy.set_enabled(false);
    press(&w, QPoint(397, 150));
    hover(&w, QPoint(447, 150));
    QCOMPARE(w.geometry(), QRect(100, 100, 400, 300));
}

// Inserting content that already has a frame succeeds without creating another one, so callers
// need not check beforehand.
void TestSkin::framing_twice_gives_one_frame() {
    uto::Skin skin;
    auto* content = new QWidget;
    content->setObjectName("editor");
    QVERIFY(skin.insert_widget(content, false));
    SkinForm* frame = skin.frame_of(content);
    QVERIFY(frame);
    QVERIFY(skin.insert_widget(content, false));
    QCOMPARE(skin.frame_of(content), frame);
    QCOMPARE(frame->objectName(), QString("editor"));
    // The name has moved to the frame and the content gets a neutral one, so a lookup by "editor"
    // finds the frame.
    QCOMPARE(content->objectName(), QString("object"));
    QCOMPARE(frame->findChildren<SkinForm*>().size(), 0);
    // frame_of() answers only for framed content; a widget that merely sits inside a frame gets
    // null.
    QVERIFY(!skin.frame_of(new QWidget(frame)));
    QVERIFY(!skin.insert_widget(nullptr, false));
}

// The minimum follows from the object name, so the name has to be set before insert_widget(). The
// second, unnamed widget shows that the limit is not given to every frame.
void TestSkin::about_frame_has_minimum_size() {
    uto::Skin skin;
    auto* about = new QWidget;
    about->setObjectName("about");
    about->resize(300, 200);
    skin.insert_widget(about, false);
    SkinForm* frame = skin.frame_of(about);
    QCOMPARE(frame->minimumSize(), QSize(650, 420));
    frame->resize(100, 100);
    QVERIFY(frame->width() >= 650 && frame->height() >= 420);

    auto* plain = new QWidget;
    skin.insert_widget(plain, false);
    QVERIFY(skin.frame_of(plain)->minimumWidth() < 650);
}

// Passing false to insert_widget() makes an ordinary dialog frame, so has_main_frame() stays false
// even with a route set.
void TestSkin::dialog_frame_hides_main_only_parts() {
    uto::Skin skin;
    uto::SkinRoute route;
    skin.set_route(&route);
    auto* content = new QWidget;
    content->setWindowTitle("新建分类");
    content->resize(420, 220);
    skin.insert_widget(content, false);
    SkinForm* frame = skin.frame_of(content);
    QVERIFY(!skin.has_main_frame());
    // Must come before the visibility checks: isVisible() is false for every child of a hidden
    // window, so they would prove nothing.
    frame->show();
    Ui::SkinForm* ui = frame->form();
    QCOMPARE(ui->label_title->text(), QString("新建分类"));
    // The renamed title bar lets a stylesheet that selects by object name style dialogs apart from
    // the main frame.
    QCOMPARE(ui->widget_head->objectName(), QString("widget_head_normal"));
    for (QWidget* w :
         {static_cast<QWidget*>(ui->toolButton_min), static_cast<QWidget*>(ui->toolButton_max),
          static_cast<QWidget*>(ui->toolButton_other), static_cast<QWidget*>(ui->toolButton_user),
          static_cast<QWidget*>(ui->label_version), static_cast<QWidget*>(ui->TestLabel)}) {
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    }
    QVERIFY(ui->toolButton_close->isVisible());
    // Centred in the available area at the content's size.
    QCOMPARE(frame->geometry(), QRect((1920 - 420) / 2, (1040 - 220) / 2, 420, 220));
    // Hiding the content hides its frame; showing it brings the frame back.
    content->hide();
    QVERIFY(!frame->isVisible());
    content->show();
    QVERIFY(frame->isVisible());
}

// Widths from 2048 up get 1600 × 870 and 1920 gets 1280 × 800, both centred with integer division:
// (2047 - 1280) / 2 = 383.5 becomes 383.
void TestSkin::main_frame_size_by_screen_width_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("2560 wide") << QRect(0, 0, 2560, 1400) << QRect(480, 265, 1600, 870);
    QTest::newRow("2048 is the large size") << QRect(0, 0, 2048, 1112) << QRect(224, 121, 1600, 870);
    QTest::newRow("2047 is not") << QRect(0, 0, 2047, 1112) << QRect(383, 156, 1280, 800);
    QTest::newRow("1920 wide") << QRect(0, 0, 1920, 1040) << QRect(320, 120, 1280, 800);
    // Offsets come from the available size only, not from its position.
    QTest::newRow("1920 with a left panel") << QRect(64, 0, 1920, 1040) << QRect(320, 120, 1280, 800);
    // This row leaves 120 pixels of width free, 60 on each side; the height leaves 63, of which 31
    // go above.
    QTest::newRow("1366 wide") << QRect(0, 0, 1366, 728) << QRect(60, 31, 1246, 665);
    // No size applies at 1280, so the result is an empty rectangle placed at the middle of the
    // area.
    QTest::newRow("narrow screens get no size") << QRect(0, 0, 1280, 720) << QRect(640, 360, 0, 0);
}

void TestSkin::main_frame_size_by_screen_width() {
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(uto::main_frame_geometry(available), expected);
    // An empty size is tested on the function alone; no frame is built from it.
    if (expected.width() == 0) {
        return;
    }
    // Replaces the area set by init() and has to precede insert_widget(), which gives the main
    // frame its geometry.
    uto::set_available_geometry(available);
    uto::Skin skin;
    uto::SkinRoute route;
    skin.set_route(&route);
    auto* content = new QWidget;
    skin.insert_widget(content, true);
    QVERIFY(skin.has_main_frame());
    QCOMPARE(skin.main_frame()->geometry(), expected);
}

// The outer size is the content plus 5 in width and 40 + 10 in height. So 800 × 600 becomes 805 ×
// 650, centred at (1920 - 805) / 2 = 557 and (1040 - 650) / 2 = 195.
void TestSkin::resize_to_content_data() {
    QTest::addColumn<QSize>("content");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<QRect>("expected");
    // Title bar 40 pixels; the frame adds 10 in height and 5 in width.
    QTest::newRow("fits") << QSize(800, 600) << true << false << QRect(557, 195, 805, 650);
    QTest::newRow("fits, before the first show")
        << QSize(800, 600) << false << false << QRect(557, 195, 805, 650);
    // 1200 + 50 = 1250 exceeds 1040, so the height is cut to the work area and y becomes 0. The
    // width still fits, so the frame is not maximised.
    QTest::newRow("too tall: full height at the top")
        << QSize(800, 1200) << true << false << QRect(557, 0, 805, 1040);
    QTest::newRow("as large as the screen") << QSize(1920, 1040) << true << true << kScreen;
    // 1915 + 5 = 1920 and 990 + 50 = 1040: reaching the area exactly already counts as maximised.
    QTest::newRow("exactly the available area") << QSize(1915, 990) << true << true << kScreen;
}

void TestSkin::resize_to_content() {
    QFETCH(QSize, content);
    QFETCH(bool, shown);
    QFETCH(bool, maximised);
    QFETCH(QRect, expected);
    uto::Skin skin;
    auto* w = new QWidget;
    w->resize(300, 200);
    skin.insert_widget(w, false);
    SkinForm* frame = skin.frame_of(w);
    // The title bar's height is checked only once the frame is shown. The row that never shows it
    // must still reach the same geometry.
    if (shown) {
        frame->show();
        QCOMPARE(frame->form()->widget_head->height(), 40);
    }
    frame->slot_resize(content.width(), content.height());
    QCOMPARE(frame->form()->toolButton_max->isChecked(), maximised);
    QCOMPARE(frame->geometry(), expected);
}

// Calls the button's slot directly with the checked state a click would pass. The 5-pixel margins
// must disappear while maximised, so the content reaches the screen edges, and return on restore.
void TestSkin::maximise_and_restore() {
    uto::Skin skin;
    auto* w = new QWidget;
    w->resize(500, 400);
    skin.insert_widget(w, false);
    SkinForm* frame = skin.frame_of(w);
    frame->show();
    const QRect normal = frame->geometry();
    frame->on_toolButton_max_clicked(true);
    QCOMPARE(frame->geometry(), kScreen);
    QCOMPARE(frame->contentsMargins(), QMargins(0, 0, 0, 0));
    // Maximising twice must still restore the original size.
    frame->on_toolButton_max_clicked(true);
    frame->on_toolButton_max_clicked(false);
    QCOMPARE(frame->geometry(), normal);
    QCOMPARE(frame->contentsMargins(), QMargins(5, 5, 5, 5));

    // A double-click on the title bar toggles the same way.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // Sent to the title bar widget rather than the frame, since that is where a real double-click
    // would land.
    QApplication::sendEvent(frame->form()->widget_head, &dbl);
    QVERIFY(frame->form()->toolButton_max->isChecked());
    QCOMPARE(frame->geometry(), kScreen);
}

// Uses the decorator on a bare widget, without Skin or SkinForm. Turning the shadow off also
// removes the margins reserved for it.
void TestSkin::shadow_off_clears_margins() {
    QWidget w;
    FrameDecorator decorator;
    decorator.attach(&w, true);
    QCOMPARE(w.windowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint | Qt::Window));
    QCOMPARE(w.contentsMargins(), QMargins(5, 5, 5, 5));
    decorator.set_shadow(false);
    QCOMPARE(w.contentsMargins(), QMargins(0, 0, 0, 0));
    decorator.set_resizable(false);
    // Refusing resizing switches the drag proxy off altogether, not just its borders.
    QVERIFY(!decorator.drag()->is_enabled());
    decorator.release();
    // After release() both helpers are gone and the getters return null, so callers must not keep
    // the old pointers.
    QVERIFY(!decorator.drag() && !decorator.shadow());
}

void TestSkin::more_menu_opens_below_button() {
    uto::Skin skin;
    uto::SkinRoute route;
    skin.set_route(&route);
    skin.insert_widget(new QWidget, true);
    SkinForm* frame = skin.main_frame();
    frame->show();
    QSignalSpy spy(&route, &uto::SkinRoute::sg_more);
    QToolButton* more = frame->form()->toolButton_other;
    QTest::mouseClick(more, Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    const QPoint corner = more->mapToGlobal(QPoint(0, 0));
    // The menu position is global: aligned with the button's left edge and 2 pixels below it. A
    // button at y = 100 with height 30 gives 132.
    QCOMPARE(spy.at(0).at(0).toPoint(), QPoint(corner.x(), corner.y() + more->height() + 2));
}

// The button and the name label both raise the same signal with false. The label is only pressed,
// never released, so it has to react to the press itself.
void TestSkin::user_button_asks_for_login() {
    uto::Skin skin;
    uto::SkinRoute route;
    skin.set_route(&route);
    skin.insert_widget(new QWidget, true);
    SkinForm* frame = skin.main_frame();
    frame->show();
    QSignalSpy spy(&route, &uto::SkinRoute::sg_login);
    QTest::mouseClick(frame->form()->toolButton_user, Qt::LeftButton);
    frame->form()->label_user->setText("someone");
    QTest::mousePress(frame->form()->label_user, Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

// Three states are told apart: a name with true shows vip-on, a name with false shows vip-off, and
// an empty name means signed out, which restores user.png and hides the details.
void TestSkin::account_line_follows_user_text() {
    uto::Skin skin;
    uto::SkinRoute route;
    skin.set_route(&route);
    skin.insert_widget(new QWidget, true);
    SkinForm* frame = skin.main_frame();
    frame->show();
    Ui::SkinForm* ui = frame->form();
    QVERIFY(!ui->label_space_value->isVisible());
    frame->slot_UserText("teacher", true);
    QVERIFY(ui->label_space_value->isVisible() && ui->label_ecode_value->isVisible());
    QVERIFY(ui->label_uptype->isVisible());
    QCOMPARE(ui->label_user->text(), QString("teacher"));
    QVERIFY(ui->toolButton_user->styleSheet().contains("vip-on.png"));
    frame->slot_UserText("teacher", false);
    QVERIFY(ui->toolButton_user->styleSheet().contains("vip-off.png"));
    frame->slot_UserText(QString(), false);
    QVERIFY(!ui->label_space_value->isVisible() && !ui->label_uptype->isVisible());
    QVERIFY(ui->toolButton_user->styleSheet().contains("user.png"));

    frame->slot_version("4.1.5");
    QCOMPARE(ui->label_version->text(), QString("v 4.1.5"));
    QVERIFY(!ui->label_new_version->isVisible());
    frame->slot_newVersion("https://example.com/d?a=1&b=2");
    QVERIFY(ui->label_new_version->isVisible());
    // The label shows the address as rich text, so its ampersand has to be escaped as &amp;.
    QVERIFY(ui->label_new_version->text().contains("https://example.com/d?a=1&amp;b=2"));
}

// Bandwidth is divided by 131072 and cut to a whole number: 13107200 gives 100, while 131071 is
// one short and gives 0. Types 4 and 5 carry this figure with a leading space; the types 1 and 2
// show none.
void TestSkin::upload_type_texts_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("flow");
    QTest::addColumn<QString>("text");
    QTest::newRow("not configured") << 0 << qint64(0) << QString();
    QTest::newRow("qiniu") << 1 << qint64(0) << QString("上传七牛云");
    QTest::newRow("aliyun") << 2 << qint64(0) << QString("上传阿里云");
    QTest::newRow("aliyun and bandwidth") << 4 << qint64(13107200) << QString(" 100M 上传阿里云同步到带宽");
    QTest::newRow("bandwidth rounds down") << 5 << qint64(131071) << QString(" 0M 上传弹性带宽");
}

void TestSkin::upload_type_texts() {
    QFETCH(int, type);
    QFETCH(qint64, flow);
    QFETCH(QString, text);
    QCOMPARE(uto::upload_type_text(type, flow), text);
    // Independent of the row: 3 × 2^29 bytes is one and a half times 2^30, shown with two
    // decimals.
    QCOMPARE(uto::space_gb_text(3LL << 29), QString("1.50 GB"));
}

// Defines main(), so these tests need a program of their own and cannot be linked together with
// another QTEST_MAIN.
QTEST_MAIN(TestSkin)
#include "test_skin.moc"

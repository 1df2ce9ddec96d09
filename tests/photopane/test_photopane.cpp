// The picture viewer: window geometry, fitting and closing.
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include "photopane.h"

namespace {

// The size makes the file name, so pictures of different sizes can share one folder, while a
// second one of the same size replaces the first.
QString write_picture(const QTemporaryDir& dir, const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(QString("p%1x%2.png").arg(size.width()).arg(size.height()));
    image.save(path);
    return path;
}

}  // namespace

class TestPhotoPane : public QObject {
    Q_OBJECT
private slots:
    void window_geometry_data();
    void window_geometry();
    void set_image_places_window_data();
    void set_image_places_window();
    void fit_factor_data();
    void fit_factor();
    void view_fits_large_pictures_only_data();
    void view_fits_large_pictures_only();
    void buttons_and_close();

private:
    // Shared by the tests of this class and removed together with the test object.
    QTemporaryDir dir;
};

void TestPhotoPane::window_geometry_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<bool>("fit");
    QTest::addColumn<QRect>("expected");
    // A quarter of this area is 480 x 260, the smallest window when not fitting. Offsets are half
    // of what is left over: (1920 - 480) / 2 = 720 and (1040 - 340) / 2 = 350 in the first row.
    const QSize area(1920, 1040);
    // A quarter of the work area is wider than picture + 40; the height takes picture + 40.
    QTest::newRow("400x300 not fit") << QSize(400, 300) << area << false << QRect(720, 350, 480, 340);
    // Fitting uses the picture's own size with no extra 40: (1920 - 400) / 2 = 760 and (1040 -
    // 300) / 2 = 370.
    QTest::newRow("400x300 fit") << QSize(400, 300) << area << true << QRect(760, 370, 400, 300);
    QTest::newRow("missing picture not fit") << QSize(0, 0) << area << false << QRect(720, 390, 480, 260);
    // 2400 + 40 and 1500 + 40 are both cut to the work area, which leaves offsets of 0.
    QTest::newRow("larger than the area") << QSize(2400, 1500) << area << false << QRect(0, 0, 1920, 1040);
    // When fitting, the size isn't cut. The offset would be (1920 - 2400) / 2 = -240 and is raised
    // to 0.
    QTest::newRow("fit larger: no negative offsets")
        << QSize(2400, 1500) << area << true << QRect(0, 0, 2400, 1500);
}

void TestPhotoPane::window_geometry() {
    QFETCH(QSize, picture);
    QFETCH(QSize, area);
    QFETCH(bool, fit);
    QFETCH(QRect, expected);
    QCOMPARE(uto::PhotoPane::windowGeometry(picture, area, fit), expected);
}

void TestPhotoPane::set_image_places_window_data() {
    QTest::addColumn<QSize>("picture");  // empty: a path that does not exist
    QTest::addColumn<bool>("fit");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("not fit") << QSize(400, 300) << false << QRect(720, 350, 480, 340);
    QTest::newRow("fit") << QSize(400, 300) << true << QRect(760, 370, 400, 300);
    QTest::newRow("missing file") << QSize() << false << QRect(720, 390, 480, 260);
}

void TestPhotoPane::set_image_places_window() {
    QFETCH(QSize, picture);
    QFETCH(bool, fit);
    QFETCH(QRect, expected);
    // A default QSize counts as empty and selects a path where no file is written. The window then
    // gets the smallest size.
    const QString path = picture.isEmpty() ? dir.filePath("none.png") : write_picture(dir, picture);
    uto::PhotoPane pane;
    // The offsets ignore where the work area sits on the desktop.
    pane.setWorkArea(QRect(100, 40, 1920, 1040));
    pane.setImage(path, fit);
    // Compared before show(), since a window manager may move or resize a window once it appears.
    QCOMPARE(pane.geometry(), expected);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
}

void TestPhotoPane::fit_factor_data() {
    QTest::addColumn<QSizeF>("viewport");
    QTest::addColumn<QSizeF>("item");
    QTest::addColumn<double>("factor");
    QTest::newRow("half size") << QSizeF(400, 300) << QSizeF(800, 600) << 0.5;
    // The ratios are 1 for the width and 0.5 for the height; the smaller one decides.
    QTest::newRow("limited by height") << QSizeF(800, 300) << QSizeF(800, 600) << 0.5;
    QTest::newRow("0.995 becomes 1") << QSizeF(995, 1000) << QSizeF(1000, 1000) << 1.0;
    // 0.99 is the lowest ratio these rows round up to 1; 0.98 in the next row is kept.
    QTest::newRow("0.99 becomes 1") << QSizeF(990, 1000) << QSizeF(1000, 1000) << 1.0;
    QTest::newRow("0.98 stays") << QSizeF(980, 1000) << QSizeF(1000, 1000) << 0.98;
    QTest::newRow("never enlarged") << QSizeF(1000, 800) << QSizeF(500, 400) << 1.0;
    // A picture without a size has no ratio to compute, so the factor has to be 1.
    QTest::newRow("empty picture") << QSizeF(1000, 800) << QSizeF(0, 0) << 1.0;
}

void TestPhotoPane::fit_factor() {
    QFETCH(QSizeF, viewport);
    QFETCH(QSizeF, item);
    QFETCH(double, factor);
    QCOMPARE(uto::PhotoPane::fitFactor(viewport, item), factor);
}

void TestPhotoPane::view_fits_large_pictures_only_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("shrunk");
    QTest::newRow("larger than the view") << QSize(1600, 1200) << true;
    QTest::newRow("smaller than the view") << QSize(200, 150) << false;
}

void TestPhotoPane::view_fits_large_pictures_only() {
    QFETCH(QSize, picture);
    QFETCH(bool, shrunk);
    uto::PhotoPane pane;
    // The larger picture gets a window cut to 800 x 600 and must shrink. The 200 x 150 one gets
    // 240 x 190 and has room at full size.
    pane.setWorkArea(QRect(0, 0, 800, 600));
    pane.setImage(write_picture(dir, picture), false);
    pane.show();
    // The scale is read only after the window is shown, when the view has its real size.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    auto* view = pane.findChild<QGraphicsView*>();
    QVERIFY(view);
    const double scale = view->transform().m11();
    if (shrunk) {
        QVERIFY2(scale < 1.0, qPrintable(QString::number(scale)));
        // The whole picture is inside the viewport.
        const QRectF shown = view->mapFromScene(QRectF(-picture.width() / 2, -picture.height() / 2,
                                                       picture.width(), picture.height()))
                                 .boundingRect();
        QVERIFY(shown.width() <= view->viewport()->width() + 1);
        QVERIFY(shown.height() <= view->viewport()->height() + 1);
    } else {
        // A small picture must stay at its own size, not be enlarged to fill the view.
        QCOMPARE(scale, 1.0);
    }
}

void TestPhotoPane::buttons_and_close() {
    uto::PhotoPane pane;
    QVERIFY(pane.close_btn());
    QCOMPARE(pane.zoomout_btn()->text(), QString("放大"));
    QCOMPARE(pane.zoomin_btn()->text(), QString("缩小"));
    // The zoom bar is built but never placed in the window.
    QVERIFY(!pane.isAncestorOf(pane.zoomin_btn()));
    QVERIFY(pane.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(pane.contentsMargins(), QMargins(5, 5, 5, 5));
    pane.setImage(write_picture(dir, QSize(300, 200)), true);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The pane lives on the stack and is read after this click, so closing must hide the window
    // and not delete it. Closing also resets the margins from 5 to 0.
    QTest::mouseClick(pane.close_btn(), Qt::LeftButton);
    QVERIFY(!pane.isVisible());
    QCOMPARE(pane.contentsMargins(), QMargins(0, 0, 0, 0));
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestPhotoPane)
#include "test_photopane.moc"

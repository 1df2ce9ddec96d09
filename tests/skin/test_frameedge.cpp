// Frameless windows over a white window on a real X server, read back from
// the screen: where no compositing manager runs there is no shadow, and the
// window has a border of the theme's frame colour between the window under it
// and its own white content (a dialog one pixel of the theme wide, two at
// 200 %; the picture viewer one pixel); with one, the shadow is drawn in the
// margin instead. Run by frame-edge.sh, which starts the X server (and the
// compositing manager) and says which to expect.
#include <QApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include "frame/mgr.h"
#include "frame/platform/platform.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinenv.h"
#include "frame/skin/skinform.h"
#include "photopane.h"

class TestFrameEdge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void edge_on_the_screen_data();
    void edge_on_the_screen();

private:
    bool compositor = false;
    int scale = 1;
    QColor frame_colour;
    QTemporaryDir dir;
};

void TestFrameEdge::initTestCase() {
    compositor = qEnvironmentVariable("UTO_EXPECT_COMPOSITOR") == "1";
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    // The manager takes a moment to claim the screen.
    if (compositor)
        QVERIFY(QTest::qWaitFor([] { return uto::platform::desktop_composites(); }, 10000));
    QCOMPARE(uto::platform::desktop_composites(), compositor);
    // The program's manager: the scale follows the screen's dots per inch.
    app_mgr = new uto::Mgr;
    scale = uto::skin_scale();
    QCOMPARE(scale, qEnvironmentVariableIntValue("UTO_EXPECT_SCALE"));
    QFile theme(QString(UTO_SOURCE_DIR "/Main/themes/utoencrypt%1.css").arg(scale * 100));
    QVERIFY(theme.open(QIODevice::ReadOnly));
    const QString css = QString::fromUtf8(theme.readAll());
    const QRegularExpressionMatch named =
        QRegularExpression("SkinForm, uto--PhotoPane \\{ qproperty-frame_color:\\s*(#[0-9a-fA-F]{6})")
            .match(css);
    QVERIFY2(named.hasMatch(), "the theme names no frame colour for the frameless windows");
    frame_colour = QColor(named.captured(1));
    qApp->setStyleSheet(css);
}

void TestFrameEdge::edge_on_the_screen_data() {
    QTest::addColumn<bool>("viewer");
    QTest::newRow("dialog") << false;
    QTest::newRow("picture viewer") << true;
}

void TestFrameEdge::edge_on_the_screen() {
    QFETCH(bool, viewer);
    QWidget under;
    under.setWindowFlags(Qt::FramelessWindowHint);
    under.setStyleSheet("background: #ffffff;");
    under.setAttribute(Qt::WA_StyledBackground);
    under.setGeometry(QRect(QPoint(40, 40), QSize(600, 400) * scale));
    under.show();
    QVERIFY(QTest::qWaitForWindowExposed(&under));

    uto::Skin skin;
    QScopedPointer<uto::PhotoPane> pane;
    QWidget* window = nullptr;
    int margin = 0;
    if (viewer) {
        QImage white(QSize(240, 160) * scale, QImage::Format_RGB32);
        white.fill(Qt::white);
        QVERIFY(white.save(dir.filePath("white.png")));
        pane.reset(new uto::PhotoPane);
        pane->setImage(dir.filePath("white.png"), true);
        pane->show();
        window = pane.data();
        QCOMPARE(pane->frame_color(), frame_colour);
        margin = compositor ? 5 : 1;
    } else {
        auto* content = new QWidget;
        content->setWindowTitle("对话框");
        content->setStyleSheet("background: #ffffff;");
        content->setAttribute(Qt::WA_StyledBackground);
        content->resize(QSize(300, 160) * scale);
        skin.insert_widget(content, false);
        SkinForm* dialog = skin.frame_of(content);
        QVERIFY(dialog);
        dialog->show();
        window = dialog;
        QCOMPARE(dialog->frame_color(), frame_colour);
        margin = compositor ? 5 : scale;  // the shadow keeps its width at 200 %
    }
    window->move(under.geometry().topLeft() + QPoint(100, 100) * scale);
    window->raise();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->contentsMargins(), QMargins(margin, margin, margin, margin));

    // What the screen shows across the window's left edge, two thirds down.
    const QRect box = window->geometry();
    const int y = box.top() + box.height() * 2 / 3;
    auto row = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(0, box.left() - 4, y, margin + 8, 1).toImage();
    };
    // Drawn once its edge is no longer the white under it (a border, or a shadow).
    QVERIFY(
        QTest::qWaitFor([&] { return QColor(row().pixel(4 + margin - 1, 0)) != QColor(Qt::white); }, 10000));
    const QImage across = row();
    QStringList seen;
    for (int x = 0; x < across.width(); ++x) seen << QColor(across.pixel(x, 0)).name();
    const QString pixels = seen.join(' ');
    QCOMPARE(QColor(across.pixel(3, 0)), QColor(Qt::white));  // the window under it
    if (compositor) {
        // A shadow: darker than what it lies on, and no border.
        QVERIFY2(QColor(across.pixel(4, 0)).lightness() < 255, qPrintable(pixels));
        QVERIFY2(QColor(across.pixel(4 + margin - 1, 0)) != frame_colour, qPrintable(pixels));
    } else {
        for (int x = 4; x < 4 + margin; ++x)
            QVERIFY2(QColor(across.pixel(x, 0)) == frame_colour, qPrintable(pixels));
        QVERIFY2(QColor(across.pixel(4 + margin, 0)) != frame_colour, qPrintable(pixels));
    }
}

// Not QTEST_MAIN: it fixes the screen at 96 dpi, and the scale must follow the screen.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TestFrameEdge test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frameedge.moc"

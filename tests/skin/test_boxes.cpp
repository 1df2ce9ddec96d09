// Real message boxes: dismissing a box never acts, and a box that waits for an
// answer is never left under another window.
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include "account/accountparts.h"
#include "account/secretstore.h"
#include "frame/center/maincenter.h"
#include "frame/gdata.h"
#include "frame/appdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/skin/messageboxui.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinresources.h"
#include "mainform/mainform.h"
#include "photopane.h"
#include "testprofile.h"
#include "version/versioncheck.h"

namespace {

// Null unless the window that blocks the others is a visible QMessageBox, so callers simply ask
// again later.
QMessageBox* open_box() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

// Runs `step` on the box that is waiting for an answer, from inside its own
// event loop; `step` returns true when it is done with the box.
class BoxDriver : public QObject {
public:
    // Has to exist before the call that opens the box, since that call blocks; the timer still
    // fires every 20 ms inside the box's own loop. While `step` returns false it is called again
    // at the next tick.
    explicit BoxDriver(std::function<bool(QMessageBox*)> step) : step(std::move(step)) {
        connect(&timer, &QTimer::timeout, this, [this] {
            if (QMessageBox* box = open_box()) {
                // this-> is needed: the bare name would mean the constructor's parameter, which
                // the lambda does not capture.
                if (this->step(box))
                    timer.stop();
            }
        });
        timer.start(20);
    }

private:
    std::function<bool(QMessageBox*)> step;
    QTimer timer;
};

QPushButton* button_captioned(QMessageBox* box, const QString& caption) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == caption)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

// The captions from left to right as the box lays them out.
QStringList captions_in_order(QMessageBox* box) {
    QList<QAbstractButton*> buttons = box->buttons();
    // Sorted by x, because buttons() says nothing about places on screen. The positions are
    // meaningful once the box has been laid out, so this is called from a driver.
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    QStringList captions;
    for (QAbstractButton* button : buttons) captions << button->text();
    return captions;
}

// The order of the top-level windows as a window manager stacks them: a window
// that is shown or raised goes on top.
class Stacking : public QObject {
public:
    // An application-wide filter sees the events of other objects too; eventFilter returns false
    // so that they go on to their receivers.
    Stacking() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && window->isWindow() &&
            (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange)) {
            // Removing before appending keeps one entry per window, with the latest shown or
            // raised at the end.
            order.removeAll(window);
            order.append(window);
        }
        return false;
    }
    QWidget* top() const {
        for (int i = order.size() - 1; i >= 0; --i) {
            if (order[i] && order[i]->isVisible())
                return order[i];
        }
        return nullptr;
    }

private:
    // QPointer turns null when its window is destroyed, and top() skips such entries as it does
    // hidden windows.
    QList<QPointer<QWidget>> order;
};

// Answers reads and writes at once with failure, so the program under test starts without a stored
// secret and leaves the user's keychain alone.
class NoKeychain : public uto::SecretStore {
public:
    void write(const QString&, const QString&, WriteDone done) override { done(false); }
    void read(const QString&, ReadDone done) override { done(false, QString()); }
    void remove(const QString&) override {}
};

}  // namespace

class TestBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void two_button_boxes_data();
    void two_button_boxes();
    void escape_chooses_the_cancelling_button_data();
    void escape_chooses_the_cancelling_button();
    void box_stays_in_front_of_release_notes();
};

void TestBoxes::initTestCase() {
    uto::install_widget_message_handler();
}

void TestBoxes::two_button_boxes_data() {
    QTest::addColumn<QString>("min_version");
    QTest::addColumn<QString>("current_version");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("how");  // "esc", "close" or the caption pressed
    QTest::addColumn<QString>("opened");

    struct Box {
        const char* name;
        const char* min_version;
        const char* current_version;
        QStringList captions;
        QString acting;
        QString address;
    };
    // The running version is 4.1.5. A minimum of 4.2 withdraws it, a current 4.2 is merely newer,
    // and 4.0 for both leaves it up to date. Three boxes closed in four ways give twelve rows.
    const Box boxes[] = {
        {"withdrawn", "4.2", "4.2", {"退出", "前往"}, "前往", "http://down"},
        {"newer", "4.0", "4.2", {"取消", "前往"}, "前往", "http://down"},
        {"current", "4.0", "4.0", {"去官网看看", "确定"}, "去官网看看", "http://site"},
    };
    for (const Box& box : boxes) {
        const QString other = box.captions[0] == box.acting ? box.captions[1] : box.captions[0];
        // Just the acting button may open an address; Escape, the close button and the other
        // caption expect none.
        const QList<QPair<QString, QString>> ways = {
            {"esc", ""}, {"close", ""}, {other, ""}, {box.acting, box.address}};
        for (const auto& way : ways) {
            QTest::addRow("%s, %s", box.name, qPrintable(way.first))
                << box.min_version << box.current_version << box.captions << way.first << way.second;
        }
    }
}

void TestBoxes::two_button_boxes() {
    QFETCH(QString, min_version);
    QFETCH(QString, current_version);
    QFETCH(QStringList, captions);
    QFETCH(QString, how);
    QFETCH(QString, opened);
    QStringList urls;
    // The last function collects addresses in place of opening them, so the test can compare what
    // would have been opened.
    uto::VersionPrompt prompt{
        "4.1.5",       min_version, current_version,       "http://down",
        "http://site", nullptr,     [](const QString&) {}, [&](const QString& url) { urls << url; }};
    QStringList shown;
    // Escape goes to the widget with the focus, as a real key press would, and to the box if there
    // is none.
    BoxDriver driver([&](QMessageBox* box) {
        shown = captions_in_order(box);
        if (how == "esc")
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Escape);
        else if (how == "close")
            box->close();  // what the window's close button does
        else
            QTest::mouseClick(button_captioned(box, how), Qt::LeftButton);
        return true;
    });
    const bool ends = uto::run_version_prompt(prompt, false);
    QCOMPARE(shown, captions);
    QCOMPARE(urls, opened.isEmpty() ? QStringList() : QStringList{opened});
    // Compared as text: "4.2" > "4.1.5" is decided at the third character, 2 against 1, so true;
    // "4.0" gives false.
    QCOMPARE(ends, min_version > "4.1.5");  // a withdrawn version ends however the box closes
}

void TestBoxes::escape_chooses_the_cancelling_button_data() {
    QTest::addColumn<QStringList>("buttons");
    // The index in `buttons` that message_box has to return, for Escape and for closing alike.
    QTest::addColumn<int>("cancelling");
    QTest::newRow("delete confirmation: 取消 first") << QStringList{"取消", "确定"} << 0;
    QTest::newRow("取消 last") << QStringList{"确定", "取消"} << 1;
    QTest::newRow("退出 beside an acting button") << QStringList{"退出", "前往"} << 0;
    QTest::newRow("确定 beside an acting button") << QStringList{"去官网看看", "确定"} << 1;
    QTest::newRow("one button") << QStringList{"确定"} << 0;
}

void TestBoxes::escape_chooses_the_cancelling_button() {
    QFETCH(QStringList, buttons);
    QFETCH(int, cancelling);
    for (const char* how : {"esc", "close"}) {
        BoxDriver driver([how](QMessageBox* box) {
            if (qstrcmp(how, "esc") == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
            return true;
        });
        QCOMPARE(uto::message_box("提示", "text", buttons), cancelling);
    }
}

void TestBoxes::box_stays_in_front_of_release_notes() {
    // A fresh user profile: the release notes have not been seen yet.
    QTemporaryDir home;
    // Set before the manager and the center are made, so that settings are looked for in the
    // temporary folder.
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    uto::set_secret_store(std::make_unique<NoKeychain>());
    uto::init_skin_resources();
    uto::Mgr::set_skin_factory(&uto::create_skin);
    uto::AccountParts parts;
    uto::set_center_parts(&parts);
    auto* mgr = program_manager(unreachable_address(), home);
    QVERIFY(mgr->find_module("NetWork"));
    app_mgr = mgr;
    global_data = new GData;

    // The box about the unreachable server waits for an answer when the notes open.
    Stacking stacking;
    // Stays null while the MainCenter constructor runs. A box opened from there would reach the
    // driver before the assignment, hence the check for null.
    MainCenter* center = nullptr;
    QString text;
    int ticks_with_notes = 0;
    bool answered = false, in_front = false, active = false;
    BoxDriver driver([&](QMessageBox* box) {
        text = box->text();
        uto::PhotoPane* notes = center ? center->main_form()->information_pane() : nullptr;
        if (!notes || !notes->isVisible())
            return false;
        // The box comes back to the front from its event loop; give it a little
        // while, then answer it anyway so that a failure does not hang.
        in_front = stacking.top() == box;
        active = QApplication::activeWindow() == box;
        // Counts just the ticks on which the box is not yet in front and active. At 20 ms each,
        // the hundredth gives up after about two seconds and answers.
        if (!(in_front && active) && ++ticks_with_notes < 100)
            return false;
        answered = true;
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
        return true;
    });
    center = new MainCenter;
    QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    QVERIFY(text.startsWith("无法连接服务器（"));
    QVERIFY2(in_front, "the release notes cover the box");
    QVERIFY(active);
    // The notes must still be open: hiding them would also have brought the box to the top.
    QVERIFY(center->main_form()->information_pane()->isVisible());
    // The center goes first, then the pointer to `parts` is cleared, as `parts` is a local that
    // ends with this function.
    delete center;
    uto::set_center_parts(nullptr);
}

QTEST_MAIN(TestBoxes)
#include "test_boxes.moc"

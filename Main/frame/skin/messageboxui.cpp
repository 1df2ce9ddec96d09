#include "frame/skin/messageboxui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include "frame/longwork.h"
#include "frame/messagebox.h"

namespace uto {

namespace {

// While a box waits for an answer it blocks every other window, so it must stay
// visible: a window that opens later (the release notes, a dialog from a timer)
// would otherwise cover it and the program would look frozen. The box that is
// currently modal comes back to the front after any other window is shown.
class KeepInFront : public QObject {
public:
    explicit KeepInFront(QWidget* box) : box(box) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched != box && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            // Another modal box on top is the one waiting for the answer now.
            if (window->isWindow() && !window->testAttribute(Qt::WA_ShowModal) &&
                window->windowModality() == Qt::NonModal &&
                !(window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip))
                QTimer::singleShot(0, this, [this] { bring_up(); });
        }
        return false;
    }

    void bring_up() {
        if (box && box->isVisible() && QApplication::activeModalWidget() == box) {
            box->raise();
            box->activateWindow();
        }
    }

private:
    QPointer<QWidget> box;
};

}  // namespace

void install_widget_message_handler() {
    // Long work shows a busy note once it lasts (a flash for a quick check
    // would only startle); the note has nothing to press.
    set_long_work_note([](const QString& text) -> std::function<void()> {
        auto* note = new QProgressDialog(text, QString(), 0, 0, QApplication::activeWindow());
        note->setWindowModality(Qt::ApplicationModal);
        note->setMinimumDuration(400);
        note->setAutoClose(false);
        // Drawn as a card of its own: where no window manager frames it, it
        // must not melt into the white page behind it.
        note->setStyleSheet("QProgressDialog { background: #ffffff; border: 1px solid #c8d1dc; }");
        note->setAutoFillBackground(true);
        note->setMinimumWidth(360);
        // The first value starts the dialog's own clock for showing itself.
        note->setValue(0);
        QPointer<QProgressDialog> alive(note);
        return [alive] {
            if (alive)
                alive->deleteLater();
        };
    });
    set_message_handler([](const MessageRequest& request) {
        QMessageBox box(QMessageBox::Information, request.title, request.text, QMessageBox::NoButton,
                        qobject_cast<QWidget*>(request.parent));
        // One role for all keeps the buttons in the order given; the cancelling
        // one is named explicitly, so Esc and the close button choose it.
        QList<QAbstractButton*> buttons;
        for (const QString& caption : request.buttons)
            buttons.append(box.addButton(caption, QMessageBox::AcceptRole));
        const int escape = qBound(0, request.escape, static_cast<int>(buttons.size()) - 1);
        box.setEscapeButton(buttons.at(escape));
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
        KeepInFront keep(&box);
        QTimer::singleShot(0, &keep, [&keep] { keep.bring_up(); });
        box.exec();
        const int chosen = buttons.indexOf(box.clickedButton());
        return chosen < 0 ? escape : chosen;
    });
}

}  // namespace uto

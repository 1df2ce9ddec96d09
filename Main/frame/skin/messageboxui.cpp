#include "frame/skin/messageboxui.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include "frame/messagebox.h"

namespace uto {

void install_widget_message_handler() {
    set_message_handler([](const MessageRequest& request) {
        QMessageBox box(QMessageBox::Information, request.title, request.text, QMessageBox::NoButton,
                        qobject_cast<QWidget*>(request.parent));
        QList<QAbstractButton*> buttons;
        for (const QString& caption : request.buttons)
            buttons.append(box.addButton(
                caption, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
        box.exec();
        const int chosen = buttons.indexOf(box.clickedButton());
        return chosen < 0 ? static_cast<int>(buttons.size()) - 1 : chosen;
    });
}

}  // namespace uto

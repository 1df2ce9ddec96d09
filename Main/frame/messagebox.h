#pragma once
// The one way the program shows a message box. The widgets layer installs a
// handler that shows a real QMessageBox; tests install one that records and answers.
#include <functional>
#include <QString>
#include <QStringList>

class QObject;

namespace uto {

struct MessageRequest {
    QString title;
    QString text;
    QStringList buttons;
    QObject* parent = nullptr;  // a QWidget when the box has a parent window
    // The button that Esc and the window's close button choose: the one that
    // does nothing. Always a valid index once the request reaches a handler.
    int escape = 0;
};

// Returns the index of the chosen button.
using MessageHandler = std::function<int(const MessageRequest&)>;

// Installs the handler and returns the previous one.
MessageHandler set_message_handler(MessageHandler handler);

// Shows a modal box; "提示" boxes with one "确定" button are the common case.
// `escape` names the cancelling button; by default it is cancelling_button().
int message_box(const QString& title, const QString& text, const QStringList& buttons = {},
                QObject* parent = nullptr, int escape = -1);

// The button that does nothing: the first captioned "取消", "退出", "关闭" or
// "否", else the last one ("确定" beside an acting button).
int cancelling_button(const QStringList& buttons);

}  // namespace uto

/*
 * Passes each message box request to one installed handler, after filling in a default button and
 * a valid escape index. Without a handler the text goes to standard error and the escape button
 * counts as the answer.
 */
#include "frame/messagebox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>

namespace uto {

namespace {
QMutex handler_mutex;
MessageHandler& current_handler() {
    static MessageHandler handler;
    return handler;
}
}  // namespace

MessageHandler set_message_handler(MessageHandler handler) {
    QMutexLocker lock(&handler_mutex);
    MessageHandler previous = std::move(current_handler());
    current_handler() = std::move(handler);
    return previous;
}

int cancelling_button(const QStringList& buttons) {
    // The word order outranks the button order: for {"关闭", "取消"} the result is 1. Captions match
    // either untranslated or translated.
    for (const char* word : {"取消", "退出", "关闭", "否"}) {
        for (const QString& caption : {QString::fromUtf8(word), QCoreApplication::translate("uto", word)}) {
            const int found = buttons.indexOf(caption);
            if (found >= 0)
                return found;
        }
    }
    return static_cast<int>(buttons.size()) - 1;
}

int message_box(const QString& title, const QString& text, const QStringList& buttons, QObject* parent,
                int escape) {
    MessageRequest request{title, text, buttons, parent};
    if (request.buttons.isEmpty())
        request.buttons << QCoreApplication::translate("uto", "确定");
    const int last = static_cast<int>(request.buttons.size()) - 1;
    request.escape = escape < 0 || escape > last ? cancelling_button(request.buttons) : escape;
    MessageHandler handler;
    {
        QMutexLocker lock(&handler_mutex);
        // Copied so that the handler runs without the mutex; a box opened from within another box
        // would otherwise deadlock here.
        handler = current_handler();
    }
    if (!handler) {
        // No window layer (command-line tools, early start-up): say it on standard error.
        qWarning().noquote() << title << ":" << text;
        return request.escape;
    }
    return handler(request);
}

}  // namespace uto

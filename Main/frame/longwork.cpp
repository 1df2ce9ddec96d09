/*
 * Runs the work on a new thread while a local event loop keeps the caller's thread responsive. The
 * installed note is shown before the thread starts and closed after it has ended.
 */
#include "longwork.h"
#include <QEventLoop>
#include <QThread>
#include <memory>

namespace uto {

namespace {

LongWorkNote& installed_note() {
    static LongWorkNote note;
    return note;
}

}  // namespace

LongWorkNote set_long_work_note(LongWorkNote note) {
    LongWorkNote previous = std::move(installed_note());
    installed_note() = std::move(note);
    return previous;
}

void run_long(const QString& text, const std::function<void()>& work) {
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    const std::function<void()> close = installed_note() ? installed_note()(text) : std::function<void()>();
    thread->start();
    // The queued quit cannot arrive before exec() runs, however fast the work is.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The finished signal comes slightly before the thread has really ended, and a QThread must
    // not be destroyed while running.
    thread->wait();
    if (close)
        close();
}

}  // namespace uto

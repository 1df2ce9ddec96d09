/*
 * Installs a handler that stores each message box request in one list shared by the process and
 * returns a preset answer. The destructor puts the earlier handler back, so nested recorders have
 * to end in reverse order of creation.
 */
#include "messagerecorder.h"

#include <memory>
#include <QMutex>

namespace {
QMutex mutex;
QList<uto::MessageRequest> recorded;
}  // namespace

MessageRecorder::MessageRecorder(int answer) {
    // The list outlives a recorder, so what an earlier one stored has to go first.
    clear();
    previous = uto::set_message_handler([answer](const uto::MessageRequest& request) {
        QMutexLocker lock(&mutex);
        recorded << request;
        return answer == kDismiss ? request.escape : answer;
    });
}

MessageRecorder::~MessageRecorder() {
    uto::set_message_handler(previous);
}

QList<uto::MessageRequest> MessageRecorder::boxes() const {
    QMutexLocker lock(&mutex);
    return recorded;
}

void MessageRecorder::clear() {
    QMutexLocker lock(&mutex);
    recorded.clear();
}

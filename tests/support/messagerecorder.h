#pragma once
// Answers every message box of the program during a test and remembers it.
#include <QList>
#include "frame/messagebox.h"

class MessageRecorder {
public:
    // Closing the box with Esc or its close button instead of pressing a button.
    static constexpr int kDismiss = -1;

    // `answer` is the index of the button every box gets, or kDismiss.
    explicit MessageRecorder(int answer = 0);
    ~MessageRecorder();

    QList<uto::MessageRequest> boxes() const;
    int count() const { return boxes().size(); }
    void clear();

private:
    uto::MessageHandler previous;
};

#pragma once
// Work that may take seconds (reading large files, asking the server) run off
// the calling thread, so a window stays painted meanwhile. The widgets layer
// installs a note that says what is going on; without one nothing is shown.
#include <functional>
#include <QString>

namespace uto {

// Runs `work` on a thread of its own and returns once it is done. Meanwhile
// this thread's events (painting, timers, replies) go on; input waits until
// the work is done, so nothing the user does can overtake it.
void run_long(const QString& text, const std::function<void()>& work);

// Shows a note with `text` while long work runs and returns what closes it.
using LongWorkNote = std::function<std::function<void()>(const QString& text)>;
// Installs the note and returns the previous one.
LongWorkNote set_long_work_note(LongWorkNote note);

}  // namespace uto

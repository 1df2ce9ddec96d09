#pragma once
// What asks a serving process to stop from outside: Ctrl-C, SIGTERM or
// SIGHUP, the end of the process that started it, or the end of a process
// named on the command line.
#include <string>

namespace uto::serve {

class ProcessWatch {
public:
    // Call before any thread starts: the stop signals then reach only wait().
    // Signals this process inherited as ignored stay ignored (nohup).
    static void block_signals();

    // `named`: a further process to outlive; 0 for none.
    explicit ProcessWatch(long named);
    // Waits up to `ms` milliseconds; why to stop, or empty.
    std::string wait(int ms) const;

private:
    long m_parent;  // 0 when the parent cannot be watched (started by init)
    long m_named;
};

}  // namespace uto::serve

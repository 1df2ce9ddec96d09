#include "processwatch.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sys/types.h>
#include <unistd.h>

namespace uto::serve {

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t& stop_set() {
    static sigset_t set;
    return set;
}

// A process that ended but was not yet collected counts as ended.
bool process_ended(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
#ifdef __linux__
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }
#endif
    return false;
}

}  // namespace

void ProcessWatch::block_signals() {
    sigset_t& set = stop_set();
    sigemptyset(&set);
    for (int signal : kStopSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A player that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
}

// The parent is taken now, not when it is asked for: a process whose parent
// ended has been handed to another one. A fork from a thread that ends is not
// mistaken for the parent's end either, unlike a parent-death signal.
ProcessWatch::ProcessWatch(long named) : m_parent(::getppid() > 1 ? ::getppid() : 0), m_named(named) {}

std::string ProcessWatch::wait(int ms) const {
    struct timespec timeout {
        ms / 1000, (ms % 1000) * 1000000L
    };
    const int signal = ::sigtimedwait(&stop_set(), nullptr, &timeout);
    if (signal == SIGINT)
        return "interrupted";
    if (signal > 0)
        return "asked to stop (signal " + std::to_string(signal) + ")";
    if (m_parent && ::getppid() != m_parent)
        return "the program that started it has ended";
    if (m_named > 0 && process_ended(m_named))
        return "process " + std::to_string(m_named) + " has ended";
    return {};
}

}  // namespace uto::serve

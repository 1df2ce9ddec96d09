// uto_testrun NAME COMMAND...: runs one test with a temporary folder of its
// own (TMPDIR) and takes back whatever the test left when it ends, however it
// ends. A test that crashes or is killed cannot stop the servers it started
// (Qt 5's QProcess has no parent-death hook, and PostgreSQL, Ceph and
// Chromium's helpers leave their parent on purpose): this process is their
// subreaper, so every descendant that outlives the test becomes its child and
// is reaped as init would reap it, and ended here once the test is over; the
// temporary folder goes with them. A test that passed but left a process
// running (a few seconds after its end) or a file in its temporary folder
// fails: tests clean up what they made. The servers a test starts write their
// logs into a folder of this process's in the temporary one (UTO_TEST_LOGS);
// when the test fails, the end of each is shown: how its servers saw it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_test = 0;
volatile sig_atomic_t g_alarm = 0;

void pass_on(int signal_number) {
    if (g_test > 0)
        ::kill(g_test, signal_number);
}

void ring(int) {
    g_alarm = 1;
}

// The whole of a small file of /proc; empty when it cannot be read (the
// process ended meanwhile). No iostreams: a read that fails throws there.
std::string read_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    ::close(fd);
    return got < 0 ? std::string() : text;
}

// Parent and command line of every process, from /proc.
struct Process {
    pid_t parent = 0;
    std::string command;
};

std::map<pid_t, Process> processes() {
    std::map<pid_t, Process> all;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return all;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string folder = "/proc/" + std::string(entry->d_name);
        const std::string stat = read_file(folder + "/stat");
        // The name in parentheses may hold spaces and parentheses itself.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        char state = 0;
        Process process;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &process.parent) != 2 || state == 'Z')
            continue;  // ended; reaped when it is ours
        std::string command = read_file(folder + "/cmdline");
        for (char& c : command)
            if (c == '\0')
                c = ' ';
        // A process without a command line (one that is ending) is named by its name.
        process.command = command.empty() ? stat.substr(0, close + 1) : command.substr(0, 160);
        all[static_cast<pid_t>(pid)] = process;
    }
    ::closedir(proc);
    return all;
}

// Every living process below this one.
std::map<pid_t, std::string> descendants() {
    const std::map<pid_t, Process> all = processes();
    std::map<pid_t, std::string> found;
    std::set<pid_t> frontier{::getpid()};
    while (!frontier.empty()) {
        std::set<pid_t> next;
        for (const auto& [pid, process] : all)
            if (frontier.count(process.parent) && !found.count(pid)) {
                found[pid] = process.command;
                next.insert(pid);
            }
        frontier = next;
    }
    return found;
}

void reap() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// What still runs once the test has ended and `grace_ms` passed: a process
// the test stopped may take a moment to end by itself.
std::map<pid_t, std::string> still_running(int grace_ms) {
    for (int waited = 0;; waited += 50) {
        reap();
        const std::map<pid_t, std::string> left = descendants();
        if (left.empty() || waited >= grace_ms)
            return left;
        ::usleep(50 * 1000);
    }
}

// Ends every descendant: asked first (a database shuts down cleanly), then killed.
void end_descendants() {
    for (const auto& entry : descendants()) ::kill(entry.first, SIGTERM);
    for (int round = 0; round < 100; ++round) {
        reap();
        if (descendants().empty())
            return;
        ::usleep(50 * 1000);
    }
    // Killed ones may leave children of their own, which come to this process.
    for (int round = 0; round < 20; ++round) {
        const std::map<pid_t, std::string> still = descendants();
        if (still.empty())
            break;
        for (const auto& entry : still) ::kill(entry.first, SIGKILL);
        ::usleep(50 * 1000);
        reap();
    }
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// The last `lines` lines of a file, for a failure's report.
std::string tail(const std::string& path, int lines) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    // The end of a long log is enough; its first line may come cut.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const off_t keep = 64 * 1024;
    ::lseek(fd, size > keep ? size - keep : 0, SEEK_SET);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    ::close(fd);
    size_t from = text.size();
    if (!text.empty() && text.back() == '\n')
        --from;
    for (int seen = 0; from > 0; --from)
        if (text[from - 1] == '\n' && ++seen == lines)
            break;
    return text.substr(from);
}

void show_logs(const std::string& name, const std::string& folder) {
    std::vector<std::string> logs = entries(folder);
    std::sort(logs.begin(), logs.end());
    for (const std::string& log : logs) {
        std::string text = tail(folder + "/" + log, 40);
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        std::fprintf(stderr, "uto_testrun: %s failed; the end of %s:\n%s", name.c_str(), log.c_str(),
                     text.c_str());
    }
}

bool remove_tree(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        // A folder a test made unreadable or unwritable on purpose is still ours.
        ::chmod(path.c_str(), 0700);
        bool removed = true;
        for (const std::string& name : entries(path)) removed = remove_tree(path + "/" + name) && removed;
        return ::rmdir(path.c_str()) == 0 && removed;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before ctest's own time-out, which kills this process too and leaves the folder.
    int deadline = 0;
    if (argc > 2 && std::string(argv[1]) == "--deadline") {
        deadline = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: uto_testrun [--deadline SECONDS] NAME COMMAND...\n");
        return 2;
    }
    const std::string name = argv[1];
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("uto_testrun: cannot become the subreaper");
        return 2;
    }
    const char* base = std::getenv("TMPDIR");
    // A short name: programs keep sockets in it, whose paths have at most 107 bytes.
    std::string folder = std::string(base && *base ? base : "/tmp") + "/uto-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("uto_testrun: cannot make the temporary folder");
        return 2;
    }
    // Servers started under another user (PostgreSQL) keep folders inside.
    ::chmod(folder.c_str(), 0755);
    ::setenv("TMPDIR", folder.c_str(), 1);
    // A test leaves these on purpose.
    const std::string logs_name = "logs";
    const std::string logs = folder + "/" + logs_name;
    if (::mkdir(logs.c_str(), 0755) != 0) {
        std::perror("uto_testrun: cannot make the log folder");
        remove_tree(folder);
        return 2;
    }
    ::setenv("UTO_TEST_LOGS", logs.c_str(), 1);

    struct sigaction passing {};
    passing.sa_handler = pass_on;
    sigemptyset(&passing.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::sigaction(signal_number, &passing, nullptr);
    // No SA_RESTART: the alarm ends the wait below.
    struct sigaction ringing {};
    ringing.sa_handler = ring;
    sigemptyset(&ringing.sa_mask);
    ::sigaction(SIGALRM, &ringing, nullptr);

    const pid_t test = ::fork();
    if (test < 0) {
        std::perror("uto_testrun: fork");
        return 2;
    }
    if (test == 0) {
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(signal_number, SIG_DFL);
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "uto_testrun: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    g_test = test;
    if (deadline > 0)
        ::alarm(static_cast<unsigned>(deadline));
    // Reaps every orphan as it ends, as init would: a dead process kept as a
    // zombie still holds its process id, and a PostgreSQL started again after
    // a kill takes its old postmaster's id for a server still running.
    int status = 0;
    bool timed_out = false;
    for (;;) {
        int ended = 0;
        const pid_t pid = ::waitpid(-1, &ended, 0);
        if (pid == test) {
            status = ended;
            break;
        }
        if (pid < 0 && errno == EINTR && g_alarm) {
            g_alarm = 0;
            // Interrupted, a QtTest program names the function it was in, a
            // Python one prints where it stood, a script runs its clean-up.
            if (!timed_out)
                std::fprintf(stderr, "uto_testrun: %s still runs after %d s: interrupted\n", name.c_str(),
                             deadline);
            ::kill(test, timed_out ? SIGKILL : SIGINT);
            timed_out = true;
            ::alarm(10);
        } else if (pid < 0 && errno != EINTR) {
            std::perror("uto_testrun: waitpid");
            return 2;
        }
    }
    ::alarm(0);
    g_test = 0;

    // A test that crashed or was interrupted had no chance to stop anything.
    const std::map<pid_t, std::string> left = still_running(WIFSIGNALED(status) || timed_out ? 0 : 5000);
    end_descendants();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (timed_out || WIFSIGNALED(status) || code != 0)
        show_logs(name, logs);
    std::vector<std::string> files = entries(folder);
    files.erase(std::remove(files.begin(), files.end(), logs_name), files.end());
    const bool removed = remove_tree(folder);
    for (const auto& [pid, command] : left)
        std::fprintf(stderr, "uto_testrun: %s left process %d running: %s\n", name.c_str(), pid,
                     command.c_str());
    for (const std::string& file : files)
        std::fprintf(stderr, "uto_testrun: %s left %s in its temporary folder\n", name.c_str(), file.c_str());
    if (!removed)
        std::fprintf(stderr, "uto_testrun: cannot remove %s\n", folder.c_str());

    if (timed_out)
        return 1;
    if (WIFSIGNALED(status)) {
        // Ended the same way, so that ctest names the signal; without a core of this process.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    if (code == 0 && (!left.empty() || !files.empty())) {
        std::fprintf(stderr, "uto_testrun: %s passed but did not clean up after itself\n", name.c_str());
        return 1;
    }
    return code;
}

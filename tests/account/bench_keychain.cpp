// How long the window stops answering while the keychain is slow: the program
// starts with remembered credentials, signs in by itself, signs out and in
// again from the dialog, against the course server on loopback, with a
// keychain that takes a few seconds for every answer. A 2 ms timer on the GUI
// thread measures the longest gap between its ticks (the event loop was
// blocked) and the time spent inside nested event loops (user input waits
// there). Reference rows in the same run: an idle event loop, and a nested
// wait for one keychain answer as the sign-in once did it. Run through
// scripts/bench-keychain; not a test.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <functional>
#include "account/accountparts.h"
#include "account/credentials.h"
#include "account/logindlg.h"
#include "account/secretstore.h"
#include "frame/appdata.h"
#include "frame/center/maincenter.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinresources.h"
#include "share/iconfig.h"
#include "share/iuser.h"
#include "testprofile.h"
#include "testserver.h"

namespace {

int delay_ms = 3000;

// Answers every call `delay_ms` later, one call at a time, in order.
class SlowKeychain : public uto::SecretStore {
public:
    void write(const QString& account, const QString& secret, WriteDone done) override {
        later([=] {
            secrets[account] = secret;
            if (done)
                done(true);
        });
    }
    void read(const QString& account, ReadDone done) override {
        later([=] { done(secrets.contains(account), secrets.value(account)); });
    }
    void remove(const QString& account) override {
        later([=] { secrets.remove(account); });
    }
    bool idle() const { return waiting.empty() && !busy; }
    QMap<QString, QString> secrets;

private:
    void later(std::function<void()> answer) {
        waiting.push_back(std::move(answer));
        if (!busy)
            next();
    }
    void next() {
        busy = !waiting.empty();
        if (!busy)
            return;
        QTimer::singleShot(delay_ms, &context, [this] {
            std::function<void()> answer = std::move(waiting.front());
            waiting.pop_front();
            answer();
            next();
        });
    }
    std::deque<std::function<void()>> waiting;
    bool busy = false;
    QObject context;
};

// The event loop's answer time, sampled by a fast timer.
class Monitor : public QObject {
public:
    Monitor() {
        base_level = QThread::currentThread()->loopLevel() + 1;  // inside exec()
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] { tick(); });
        timer.start(2);
    }
    void reset() {
        longest_gap = 0;
        nested_ms = 0;
        clock.start();
        last = 0;
        phase.start();
    }
    qint64 longest_gap = 0;
    qint64 nested_ms = 0;
    QElapsedTimer phase;

private:
    void tick() {
        if (!clock.isValid())
            reset();
        const qint64 now = clock.elapsed();
        const qint64 gap = now - last;
        longest_gap = std::max(longest_gap, gap);
        if (QThread::currentThread()->loopLevel() > base_level)
            nested_ms += gap;
        last = now;
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    int base_level = 1;
};

void report(const char* what, Monitor& monitor) {
    std::printf("%-34s %10lld %16lld %20lld\n", what, static_cast<long long>(monitor.phase.elapsed()),
                static_cast<long long>(monitor.longest_gap), static_cast<long long>(monitor.nested_ms));
    std::fflush(stdout);
}

// The phases run one after another from the program's own event loop (a
// nested loop here would be counted as the program's): each starts, then a
// timer checks whether it is done.
struct Phase {
    const char* name;
    std::function<void()> start;
    std::function<bool()> done;
};

class Sequence : public QObject {
public:
    Sequence(Monitor& monitor, QList<Phase> phases) : monitor(monitor), phases(std::move(phases)) {
        connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start(5);
    }

private:
    void check() {
        if (!running) {
            if (phases.isEmpty()) {
                qApp->quit();
                return;
            }
            monitor.reset();
            running = true;
            phases.first().start();
        }
        if (phases.first().done()) {
            report(phases.first().name, monitor);
            phases.removeFirst();
            running = false;
        }
    }
    Monitor& monitor;
    QList<Phase> phases;
    QTimer poll;
    bool running = false;
};

LoginDlg* login_dialog() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<LoginDlg*>(widget))
            return dialog;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc > 1)
        delay_ms = QString(argv[1]).toInt();
    uto::set_message_handler([](const uto::MessageRequest& request) {
        std::printf("box: %s\n", qPrintable(request.text));
        return request.escape;
    });

    TestServer server;
    if (!server.add_account("alice", "s3cret pass") || !server.start()) {
        std::fprintf(stderr, "course server: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir dir;
    uto::init_skin_resources();
    uto::Mgr::set_skin_factory(&uto::create_skin);
    uto::AccountParts parts;
    uto::set_center_parts(&parts);
    auto* mgr = program_manager(server.base_url(), dir);
    app_mgr = mgr;
    global_data = new GData;
    auto* keychain = new SlowKeychain;
    keychain->secrets["alice"] = TestServer::password_digest("s3cret pass");
    uto::set_secret_store(std::unique_ptr<uto::SecretStore>(keychain));
    mgr->config()->set_value("cfg_busi_user_name", "alice");
    mgr->config()->set_value("cfg_busi_pwd_save", true);

    std::printf("keychain answers after %d ms\n", delay_ms);
    std::printf("%-34s %10s %16s %20s\n", "phase", "length ms", "longest gap ms", "in nested loops ms");
    Monitor monitor;
    MainCenter* center = nullptr;
    QElapsedTimer idle;
    const auto signed_in_and_remembered = [keychain] {
        return app_mgr->user()->is_logged_in() && keychain->idle();
    };
    Sequence sequence(monitor, {{"idle event loop (reference)", [&] { idle.start(); },
                                 [&] { return idle.elapsed() > 2000; }},
                                {"start-up and automatic sign-in",
                                 [&] {
                                     QElapsedTimer build;
                                     build.start();
                                     center = new MainCenter;  // remembered credentials: signs in by itself
                                     std::printf("  (building the window and the login dialog: %lld ms)\n",
                                                 static_cast<long long>(build.elapsed()));
                                 },
                                 signed_in_and_remembered},
                                {"sign-out and sign-in, remembered",
                                 [] {
                                     LoginDlg* dialog = login_dialog();
                                     dialog->slot_login_out();
                                     dialog->findChild<QLineEdit*>("le_password")->setText("s3cret pass");
                                     dialog->findChild<QCheckBox*>("cb_save")->setChecked(true);
                                     dialog->on_tb_login_clicked();
                                 },
                                 signed_in_and_remembered},
                                {"one nested keychain wait (reference)",
                                 [] {
                                     QEventLoop wait;  // how one keychain call once waited
                                     QTimer::singleShot(delay_ms, &wait, &QEventLoop::quit);
                                     wait.exec(QEventLoop::ExcludeUserInputEvents);
                                 },
                                 [] { return true; }}});
    const int code = app.exec();
    delete center;
    uto::set_center_parts(nullptr);
    return code;
}

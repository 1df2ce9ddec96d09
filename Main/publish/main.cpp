// utopublish: publishes videos from the command line, with the program's own
// parts and no window, so that scripts and schedules can run it on machines
// without a display.
#include <cstdio>
#include <exception>
#include <termios.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include "frame/appdata.h"
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "frame/platform/platform.h"
#include "publish/publisher.h"
#include "publish/publishoptions.h"
#include "publish/publishreport.h"

namespace {

// The program's parts speak to a log in the window; here only their warnings
// matter, and they go to standard error.
void quiet_messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    fprintf(stderr, "utopublish: %s\n", text.toLocal8Bit().constData());
}

// The first line of the file, or of standard input (typed without echo on a terminal).
bool read_password(const QString& file_name, QString& password) {
    if (!file_name.isEmpty()) {
        QFile file(file_name);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        password = uto::first_line(file.read(4096));
        return true;
    }
    termios before{};
    const bool typed = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &before) == 0;
    if (typed) {
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        fputs("password: ", stderr);
    }
    QFile in;
    const bool opened = in.open(stdin, QIODevice::ReadOnly);
    password = opened ? uto::first_line(in.readLine(4096)) : QString();
    if (typed) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        fputs("\n", stderr);
    }
    return opened;
}

int usage_error(const QString& text) {
    fprintf(stderr, "utopublish: %s\n(utopublish --help shows the usage)\n", text.toUtf8().constData());
    return uto::kUsageError;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    uto::platform::limit_allocator_arenas();
    uto::platform::size_thread_pool();
    qInstallMessageHandler(quiet_messages);
    uto::PublishOptions options;
    // Names and paths are UTF-8 whatever the locale says (a schedule often runs with none).
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromUtf8(argv[i]));
    const QString wrong = uto::parse_publish_arguments(arguments, options);
    if (options.help) {
        fputs(uto::publish_usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (!wrong.isEmpty())
        return usage_error(wrong);
    QString password;
    if (!read_password(options.password_file, password))
        return usage_error(QString("cannot read the password from %1")
                               .arg(options.password_file.isEmpty() ? "standard input" : options.password_file));
    if (password.isEmpty())
        return usage_error("the password is empty");

    const uto::PublishReport::Mode mode = options.json                ? uto::PublishReport::kJson
                                          : isatty(STDOUT_FILENO) != 0 ? uto::PublishReport::kTerminal
                                                                       : uto::PublishReport::kPlain;
    uto::PublishReport report(mode, stdout, stderr);
    int code = uto::kSomeFailed;
    try {
        auto* mgr = new uto::Mgr;
        app_mgr = mgr;
        global_data = new GData;
        // The compiled-in profile names the local course server; its addresses move to --server.
        mgr->profile()->move_local_server(options.server);
        const QUrl named(QString::fromStdString(mgr->profile()->hostaddr()));
        if (named.adjusted(QUrl::RemovePath) != QUrl(options.server).adjusted(QUrl::RemovePath)) {
            report.error(QString("this edition's profile names its own course server, %1").arg(named.toString()));
            code = uto::kUsageError;
        } else {
            code = uto::run_publish(options, password, report);
        }
    } catch (const std::exception& error) {
        report.error(QString::fromLocal8Bit(error.what()));
    }
    password.fill(QChar(0));
    delete static_cast<uto::Mgr*>(app_mgr);
    app_mgr = nullptr;
    return code;
}

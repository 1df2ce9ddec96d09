/*
 * Runs this program in two roles that meet through UTO_CRASH_* environment variables and one line
 * of standard output. The parent side, WorkChild::run(), fills in the variables, launches its own
 * executable and reads what it prints; the child side, drive_work_child(), reads them back and
 * works through a real WorkList. On reaching the wanted phase the child prints "frozen " and the
 * phase, then stops itself, and the parent kills it on seeing that word. A variable name, the '|'
 * between file paths or the marker text must therefore change on both sides together.
 */
#include "workchild.h"

#include <csignal>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "frame/mgr.h"
#include "programhost.h"
#include "share/iuser.h"

// The pattern wants a space on both sides of the field: " segments=40 " gives 40, while a count
// that ends the text gives -1.
qint64 checkpoint_segments(const QString& checkpoint) {
    const QRegularExpressionMatch found = QRegularExpression(" segments=(\\d+) ").match(checkpoint);
    return found.hasMatch() ? found.captured(1).toLongLong() : -1;
}

bool is_work_child() {
    return qEnvironmentVariableIsSet("UTO_CRASH_MODE");
}

// Exit statuses tell the failures apart: 3 for start or sign-in, 4 for no journal, 5 for a file
// the list refused, 1 for work left over, 0 for done.
int drive_work_child() {
    ProgramHost host;
    QVariantMap settings;
    if (!qEnvironmentVariableIsEmpty("UTO_CRASH_DIALECT"))
        settings.insert("oss_dialect", qEnvironmentVariable("UTO_CRASH_DIALECT"));
    if (!host.start(qEnvironmentVariable("UTO_CRASH_SERVER"), settings) ||
        !host.sign_in(qEnvironmentVariable("UTO_CRASH_ACCOUNT"), qEnvironmentVariable("UTO_CRASH_PASSWORD")))
        return 3;
    uto::WorkJournal* journal = uto::WorkJournal::of_account(app_mgr->user()->account_id());
    if (!journal)
        return 4;
    WorkList list;
    list.set_journal(journal);
    list.set_save_dir(qEnvironmentVariable("UTO_CRASH_OUT"));
    if (qEnvironmentVariable("UTO_CRASH_MODE") == "start") {
        list.set_section(qEnvironmentVariable("UTO_CRASH_SECTION"), 0);
        for (const QString& path : qEnvironmentVariable("UTO_CRASH_FILES").split('|')) {
            if (!list.add_file(qEnvironmentVariable("UTO_CRASH_COURSE").toInt(), path))
                return 5;
        }
    } else if (qEnvironmentVariable("UTO_CRASH_MODE") == "discard") {
        // The work is given up (放弃): what it left must go.
        return list.discard_unfinished().isEmpty() && journal->unfinished().isEmpty() ? 0 : 1;
    } else {
        list.resume(nullptr);
    }
    const QString phase = qEnvironmentVariable("UTO_CRASH_FREEZE");
    const qint64 segments = qEnvironmentVariable("UTO_CRASH_SEGMENTS").toLongLong();
    const double share = qEnvironmentVariable("UTO_CRASH_SHARE").toDouble();
    // Only jobs already in the list are watched, so this follows add_file() or resume() and
    // precedes start_all().
    for (VideoItem* job : list.jobs()) {
        // Connected after the list's own: the journal has written the step when this runs.
        QObject::connect(job, &VideoItem::sg_changed, &list, [job, phase, segments, share] {
            const QString encrypt = job->row_texts().encrypt;
            // An empty phase matches no case, so the child runs to its end. The segment count is
            // compared with >= because it may jump between two signals: with 32 wanted, 40 still
            // matches, and the -1 of a missing checkpoint does not.
            const bool at =
                (phase == "encrypting" && encrypt.endsWith('%') && encrypt != "0.00%" &&
                 !job->is_encrypted()) ||
                (phase == "checkpoint" && checkpoint_segments(job->checkpoint()) >= segments) ||
                (phase == "uploading" && job->upload_text().endsWith('%') && !job->upload_finished()) ||
                (phase == "multipart" && !job->multipart_state().isEmpty() && job->upload_share() >= share &&
                 !job->upload_finished()) ||
                (phase == "registering" && job->upload_finished() && job->is_encrypted() &&
                 job->state() != VideoItem::kFinished);
            if (at && !job->is_stopped()) {
                printf("frozen %s\n", qPrintable(phase));
                // Standard output is a pipe here and so buffered: unflushed, the marker would stay
                // in the stopped process and the parent would wait out its deadline.
                fflush(stdout);
                ::raise(SIGSTOP);
            }
        });
    }
    QEventLoop loop;
    QObject::connect(&list, &WorkList::sg_finished, &loop, &QEventLoop::quit);
    // Started from inside the loop, since a quit() that came before exec() would be lost.
    QTimer::singleShot(0, &list, &WorkList::start_all);
    loop.exec();
    return list.all_finished() ? 0 : 1;
}

// False also means that the child could not be started; exit_code then keeps its earlier value.
bool WorkChild::run(const QString& mode, const QString& phase) {
    // A killed child removes nothing it made: its temporary folders go in one
    // of this process's, which goes once the child has ended.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return false;
    // Declared after scratch, so it is destroyed first and the folder outlasts the process.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", scratch.path());
    env.insert("UTO_CRASH_MODE", mode);
    env.insert("UTO_CRASH_SERVER", server_url);
    env.insert("UTO_CRASH_ACCOUNT", account);
    env.insert("UTO_CRASH_PASSWORD", password);
    env.insert("UTO_CRASH_OUT", save_dir);
    env.insert("UTO_CRASH_SECTION", section_uuid);
    env.insert("UTO_CRASH_COURSE", QString::number(course_id));
    env.insert("UTO_CRASH_FILES", files.join('|'));
    env.insert("UTO_CRASH_FREEZE", phase);
    env.insert("UTO_CRASH_SEGMENTS", QString::number(segments));
    env.insert("UTO_CRASH_DIALECT", oss_dialect);
    env.insert("UTO_CRASH_SHARE", QString::number(upload_share));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray said;
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForStarted())
        return false;
    QDeadlineTimer deadline(600000);
    // The output is gathered across reads, so a marker arriving as "fro" and "zen " is still
    // found. A stopped child still counts as Running, hence the marker is what ends the wait.
    while (child.state() == QProcess::Running && !deadline.hasExpired() && !said.contains("frozen ")) {
        child.waitForReadyRead(100);
        said += child.readAllStandardOutput();
    }
    // A pid of 0 would be the whole process group: only a running child is killed.
    const bool killed = child.state() == QProcess::Running && child.processId() > 0;
    if (killed)
        ::kill(child.processId(), SIGKILL);
    child.waitForFinished(30000);
    exit_code = killed ? -1 : child.exitCode();
    qInfo("child (%s): %s (exit %d)", qPrintable(mode), killed ? "killed" : "ended by itself", exit_code);
    return killed;
}

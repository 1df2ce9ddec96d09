#pragma once
// What utopublish tells its user: on a terminal, a line for the file being
// worked on and one for the whole run, redrawn in place; in a pipe or a file,
// plain lines; with --json, one JSON object per line for scripts. Errors and
// failures also go to standard error unless they are JSON events.
#include <cstdio>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace uto {

class PublishReport {
public:
    enum Mode { kTerminal, kPlain, kJson };
    PublishReport(Mode mode, FILE* out, FILE* err);

    // A problem that ends the run before any file is sent.
    void error(const QString& text);
    void note(const QString& text);
    // A file the run leaves out ("skip"), or will send ("publish", "resume"); `dry`: only said.
    void planned(const QString& path, const QString& action, const QString& why);
    void created(const QString& what, bool dry);
    // The files to send and their bytes; the clock starts.
    void begin(int files, qint64 bytes);
    // The file `index` (from 1) is `share` done; `done` bytes of the run's are,
    // `carried` of them by runs before this one (work taken up where it stood),
    // which count for what is left but not for the speed.
    void progress(int index, const QString& path, const QString& stage, double share, qint64 done,
                  qint64 carried = 0);
    // `protected_path`: the protected file whose bytes the record names.
    void published(const QString& path, const QString& uuid, const QString& protected_path);
    // A failure, said at once and named again in the summary.
    void failed(const QString& path, const QString& reason);
    void finished(int published, int skipped, int failed, int exit_code);

    // "12.3 MiB/s", "1:02:03": the texts the progress lines use.
    static QString speed_text(double bytes_per_second);
    static QString time_text(qint64 seconds);

private:
    void event(QJsonObject object);
    void line(const QString& text);
    void clear_progress();

    const Mode m_mode;
    FILE* m_out;
    FILE* m_err;
    QElapsedTimer m_clock;
    qint64 m_total = 0;
    int m_files = 0;
    qint64 m_last_draw_ms = -1000000;
    int m_plain_step = -1;     // the last quarter of a file a plain line was written for
    int m_plain_index = 0;
    bool m_drawn = false;      // progress lines are on the terminal
    QStringList m_failures;    // "path: reason", for the summary
};

}  // namespace uto

/*
 * Turns the events of a run into output of one of three shapes: JSON objects, one per line; a
 * two-line display redrawn in place on a terminal; or plain log lines. In the text modes, output
 * passes through clear_progress() first, so a drawn display is wiped before other text appears and
 * comes back with a later progress(). begin() has to run before progress(), which relies on its
 * file count and byte total. Failures are kept as they come, and finished() lists them again in
 * the text modes.
 */
#include "publish/publishreport.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace uto {

PublishReport::PublishReport(Mode mode, FILE* out, FILE* err) : m_mode(mode), m_out(out), m_err(err) {
    m_clock.start();
}

QString PublishReport::speed_text(double bytes_per_second) {
    return QString("%1 MiB/s").arg(bytes_per_second / (1024.0 * 1024.0), 0, 'f', 1);
}

// 65 gives "01:05" and 3725 gives "1:02:05"; hours appear from 3600 seconds on, and negative input
// counts as 0.
QString PublishReport::time_text(qint64 seconds) {
    seconds = qMax<qint64>(0, seconds);
    const QString minutes_seconds =
        QString("%1:%2").arg(seconds / 60 % 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
    return seconds >= 3600 ? QString("%1:%2").arg(seconds / 3600).arg(minutes_seconds) : minutes_seconds;
}

void PublishReport::event(QJsonObject object) {
    // The constructor starts the clock and begin() restarts it, so elapsed_ms falls back to about
    // 0 at the "start" event. The flush after each object lets a reader on a pipe see it at once.
    object.insert("elapsed_ms", m_clock.elapsed());
    fprintf(m_out, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    fflush(m_out);
}

void PublishReport::clear_progress() {
    if (m_drawn) {
        // The cursor still stands on the total line, because progress() writes that line without a
        // newline.
        fputs("\r\033[K\033[1A\r\033[K", m_out);  // the total line, then the file line above it
        m_drawn = false;
    }
    // Out before anything written to the other stream reaches the same terminal,
    // or it would erase that instead.
    fflush(m_out);
}

void PublishReport::line(const QString& text) {
    clear_progress();
    fprintf(m_out, "%s\n", text.toUtf8().constData());
    fflush(m_out);
}

void PublishReport::error(const QString& text) {
    // In JSON mode an error goes to both streams, unlike failed(), which then writes only its
    // event.
    if (m_mode == kJson)
        event({{"event", "error"}, {"reason", text}});
    clear_progress();
    fprintf(m_err, "utopublish: %s\n", text.toUtf8().constData());
    fflush(m_err);
}

void PublishReport::note(const QString& text) {
    if (m_mode == kJson)
        event({{"event", "note"}, {"text", text}});
    else
        line(text);
}

void PublishReport::planned(const QString& path, const QString& action, const QString& why) {
    if (m_mode == kJson) {
        QJsonObject object{{"event", action}, {"file", path}};
        if (!why.isEmpty())
            object.insert("reason", why);
        event(object);
    } else {
        // arg() with several strings fills the places in one pass, so a "%1" inside a path stays
        // as it is.
        line(why.isEmpty() ? QString("%1 %2").arg(action, path) : QString("%1 %2 (%3)").arg(action, path, why));
    }
}

void PublishReport::created(const QString& what, bool dry) {
    if (m_mode == kJson)
        event({{"event", "create"}, {"what", what}, {"dry_run", dry}});
    else
        line(QString(dry ? "would create %1" : "created %1").arg(what));
}

void PublishReport::begin(int files, qint64 bytes) {
    m_files = files;
    m_total = bytes;
    m_clock.restart();
    if (m_mode == kJson)
        event({{"event", "start"}, {"files", files}, {"bytes", bytes}});
    else
        line(QString("publishing %1 file(s), %2 MiB").arg(files).arg(bytes / (1024.0 * 1024.0), 0, 'f', 1));
}

void PublishReport::progress(int index, const QString& path, const QString& stage, double share, qint64 done,
                             qint64 carried) {
    const qint64 now = m_clock.elapsed();
    const double seconds = qMax<qint64>(1, now) / 1000.0;
    // Bytes carried over from earlier runs do not count as speed: 300 MiB done, 100 of them
    // carried, in 20 s make 10 MiB/s, and a total of 500 MiB then leaves 20 s. While the speed is
    // 0, `left` is -1, which the text modes show as "--:--".
    const double speed = qMax<qint64>(0, done - carried) / seconds;
    const qint64 left = speed > 0 ? qint64((m_total - done) / speed) : -1;
    // A total of 0 bytes counts as complete, which also avoids dividing by zero.
    const double total_share = m_total > 0 ? double(done) / double(m_total) : 1.0;
    const QString name = QFileInfo(path).fileName();
    if (m_mode == kJson) {
        // At most one event per second, counted over all files together; a file at 1.0 passes
        // regardless, so its last state is not lost.
        if (now - m_last_draw_ms < 1000 && share < 1.0)
            return;
        m_last_draw_ms = now;
        event({{"event", "progress"},
               {"file", path},
               {"index", index},
               {"stage", stage},
               {"percent", qRound(share * 1000) / 10.0},
               {"total_percent", qRound(total_share * 1000) / 10.0},
               {"bytes_done", done},
               {"bytes_total", m_total},
               {"bytes_per_second", qRound64(speed)},
               {"seconds_left", left}});
        return;
    }
    const QString total_line = QString("total %1/%2  %3%  %4  %5 left")
                                   .arg(index)
                                   .arg(m_files)
                                   .arg(total_share * 100, 5, 'f', 1)
                                   .arg(speed_text(speed), left < 0 ? QStringLiteral("--:--") : time_text(left));
    const QString file_line = QString("%1  %2 %3%").arg(name, stage).arg(share * 100, 5, 'f', 1);
    if (m_mode == kPlain) {
        // A line per quarter of each file: enough to follow in a log, few enough to read.
        const int step = int(share * 4);
        // A share of 0.6 is step 2 and 1.0 is step 4. A line is due when either the step or the
        // file differs from the last one printed.
        if (index == m_plain_index && step == m_plain_step)
            return;
        m_plain_index = index;
        m_plain_step = step;
        line(file_line + "  |  " + total_line);
        return;
    }
    if (now - m_last_draw_ms < 200 && share < 1.0)
        return;
    m_last_draw_ms = now;
    clear_progress();
    fprintf(m_out, "%s\n%s", file_line.toUtf8().constData(), total_line.toUtf8().constData());
    fflush(m_out);
    m_drawn = true;
}

void PublishReport::published(const QString& path, const QString& uuid, const QString& protected_path) {
    if (m_mode == kJson)
        event({{"event", "published"}, {"file", path}, {"uuid", uuid}, {"protected", protected_path}});
    else
        line(QString("published %1").arg(path));
}

void PublishReport::failed(const QString& path, const QString& reason) {
    m_failures.append(QString("%1: %2").arg(path, reason));
    if (m_mode == kJson) {
        event({{"event", "failed"}, {"file", path}, {"reason", reason}});
        return;
    }
    clear_progress();
    fprintf(m_err, "utopublish: failed %s: %s\n", path.toUtf8().constData(), reason.toUtf8().constData());
    fflush(m_err);
}

void PublishReport::finished(int published, int skipped, int failed, int exit_code) {
    if (m_mode == kJson) {
        event({{"event", "done"},
               {"published", published},
               {"skipped", skipped},
               {"failed", failed},
               {"exit_code", exit_code}});
    } else {
        line(QString("%1 published, %2 already there, %3 failed").arg(published).arg(skipped).arg(failed));
        for (const QString& failure : m_failures) line("failed " + failure);
    }
}

}  // namespace uto

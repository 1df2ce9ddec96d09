#pragma once
// One video job. For now it carries only what the upload queue needs: the file
// that is uploaded, its object key, the public address once uploaded, and the
// last upload status for the row's upload column.
#include <QObject>
#include <QString>

class VideoItem : public QObject {
    Q_OBJECT
public:
    explicit VideoItem(QObject* parent = nullptr);

    // Read by upload threads too: written before the job is queued, then fixed.
    QString uto_path() const { return m_uto_path; }
    void set_uto_path(const QString& path) { m_uto_path = path; }
    QString upload_key() const { return m_upload_key; }
    void set_upload_key(const QString& key) { m_upload_key = key; }

    QString download_url() const { return m_download_url; }
    void set_download_url(const QString& url) { m_download_url = url; }
    QString upload_text() const { return m_upload_text; }
    bool upload_finished() const { return m_upload_finished; }

    // current / total × 100 with two decimals and "%" (0.00% for an empty total).
    static QString format_percent(qint64 current, qint64 total);

public slots:
    void slot_upload_progress(QString text, bool finished);

private:
    QString m_uto_path;
    QString m_upload_key;
    QString m_download_url;
    QString m_upload_text;
    bool m_upload_finished = false;
};

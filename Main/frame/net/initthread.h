#pragma once
// Schedules the configuration query a second after start and announces the
// published versions. Its thread body is empty: the work runs on the GUI thread
// through the object's timer and slots.
#include <QString>
#include <QThread>

namespace share {
class IMgr;
}

class InitThread : public QThread {
    Q_OBJECT
public:
    explicit InitThread(share::IMgr* mgr);

    QString min_version() const { return m_min_version; }
    QString current_version() const { return m_current_version; }
    QString down_url() const { return m_down_url; }

signals:
    void sg_update(bool net);

public slots:
    void slot_getConfigs();
    void slot_newversion();

protected:
    void run() override {}

private:
    share::IMgr* mgr;
    QString m_min_version, m_current_version, m_down_url;
};

#pragma once
// HAProxy in front of several course server instances, on a free loopback
// port: requests go to the instances in turn, and one whose port refuses
// connections is passed over.
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class HaProxy {
public:
    ~HaProxy();
    // On `port`, or on a free one when 0.
    bool start(const QList<int>& instance_ports, int port = 0);
    void stop();
    int port() const { return m_port; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

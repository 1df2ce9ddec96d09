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
    // From the next start: https on the port with the certificate and key in
    // `pem` (X-Forwarded-Proto set), and plain http on `plain_port` beside it.
    void use_tls(const QString& pem, int plain_port) {
        m_pem = pem;
        m_plain_port = plain_port;
    }
    // On `port`, or on a free one when 0.
    bool start(const QList<int>& instance_ports, int port = 0);
    void stop();
    int port() const { return m_port; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_pem;
    int m_plain_port = 0;
    QString m_error;
};

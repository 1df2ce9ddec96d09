#pragma once
// HAProxy in front of several course server instances, on free loopback
// ports: requests go to the instances in turn, and one whose port refuses
// connections is passed over.
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class HaProxy {
public:
    ~HaProxy();
    // From the next start: https on the port with the certificate and key in
    // `pem` (X-Forwarded-Proto set), and plain http on a port beside it.
    void use_tls(const QString& pem) { m_pem = pem; }
    // Binds the proxy's ports now, for an address wanted before the start
    // (the instances' public address); start() binds them otherwise. The
    // proxy is handed the bound sockets: no other program can take a port
    // between its choice and the proxy's start.
    bool bind_ports();
    // Starts the proxy and waits until it answers; false with error() on failure.
    bool start(const QList<int>& instance_ports);
    void stop();
    int port() const { return m_port; }
    // The plain http port beside the https one (use_tls).
    int plain_port() const { return m_plain_port; }
    QString error() const { return m_error; }

private:
    // The proxy's process, given the bound sockets.
    class Process : public QProcess {
    public:
        QList<int> inherited;

    protected:
        void setupChildProcess() override;
    };

    void close_sockets();

    QTemporaryDir m_dir;
    Process m_process;
    int m_socket = -1;
    int m_plain_socket = -1;
    int m_port = 0;
    int m_plain_port = 0;
    QString m_pem;
    QString m_error;
};

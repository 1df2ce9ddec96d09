#include "haproxy.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

HaProxy::~HaProxy() {
    stop();
}

bool HaProxy::start(const QList<int>& instance_ports, int port) {
    m_port = port;
    if (m_port == 0) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_error = "no free port";
            return false;
        }
        m_port = probe.serverPort();
    }
    QString config = QString(
                         "global\n"
                         "  maxconn 2000\n"
                         "defaults\n"
                         "  mode http\n"
                         "  timeout connect 2s\n"
                         "  timeout client 120s\n"
                         "  timeout server 120s\n"
                         // A refused connection goes to another instance.
                         "  retries 3\n"
                         "  retry-on conn-failure empty-response\n"
                         "  option redispatch 1\n"
                         // The instances count sign-ins per client, which only the proxy knows.
                         "  option forwardfor\n"
                         "listen course\n");
    if (m_pem.isEmpty()) {
        config += QString("  bind 127.0.0.1:%1\n").arg(m_port);
    } else {
        config += QString(
                      "  bind 127.0.0.1:%1 ssl crt %2\n  bind 127.0.0.1:%3\n"
                      "  http-request set-header X-Forwarded-Proto https if { ssl_fc }\n"
                      "  http-request set-header X-Forwarded-Proto http if !{ ssl_fc }\n")
                      .arg(m_port)
                      .arg(m_pem)
                      .arg(m_plain_port);
    }
    config += "  balance roundrobin\n";
    for (int i = 0; i < instance_ports.size(); ++i)
        config += QString("  server i%1 127.0.0.1:%2 check inter 300ms fall 1 rise 2\n")
                      .arg(i + 1)
                      .arg(instance_ports[i]);
    QFile file(m_dir.path() + "/haproxy.cfg");
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = "cannot write the configuration";
        return false;
    }
    file.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start("haproxy", {"-db", "-f", file.fileName()});
    if (!m_process.waitForStarted(10000)) {
        m_error = "cannot start haproxy: " + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (socket.waitForConnected(500))
            return true;
        QThread::msleep(100);
    }
    m_error = "haproxy did not start: " + QString::fromUtf8(m_process.readAll());
    return false;
}

void HaProxy::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

/*
 * Runs an haproxy process on listening sockets that this process binds first and hands over by
 * descriptor number. start() writes the configuration, launches the proxy and polls a port until
 * an HTTP answer comes, then drops its own copies of the sockets. use_tls() has to come before
 * bind_ports(), since the certificate path decides whether a second, plain socket exists. Failures
 * leave their text in m_error.
 */
#include "haproxy.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include "testlog.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on a free loopback port, closed on exec unless handed on; -1 on failure.
int listening_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the system picks a free one at bind, read back through getsockname.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Whether an HTTP answer comes on `port`: the proxy itself answers once it
// serves, also while no instance is up.
bool answers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray seen;
    QDeadlineTimer deadline(1000);
    // The answer may arrive in pieces, so reading goes on until there are the five bytes of
    // "HTTP/". Any status counts.
    while (seen.size() < 5 && !deadline.hasExpired() &&
           socket.waitForReadyRead(int(deadline.remainingTime())))
        seen += socket.readAll();
    return seen.startsWith("HTTP/");
}

}  // namespace

// QProcess calls this in the child before the program is executed. Clearing the flag keeps the
// descriptors open under the same numbers, which the "fd@" lines of the configuration name.
void HaProxy::Process::setupChildProcess() {
    // In the child only: the parent's copies stay closed on exec for its other children.
    for (int fd : inherited) ::fcntl(fd, F_SETFD, 0);
}

HaProxy::~HaProxy() {
    stop();
    close_sockets();
}

// Setting the fields to -1 makes a second call harmless and tells start() to bind anew.
void HaProxy::close_sockets() {
    for (int* fd : {&m_socket, &m_plain_socket}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// All or nothing: when one of the two ports cannot be had, the other is given up too.
bool HaProxy::bind_ports() {
    close_sockets();
    m_socket = listening_socket(m_port);
    if (!m_pem.isEmpty())
        m_plain_socket = listening_socket(m_plain_port);
    if (m_socket < 0 || (!m_pem.isEmpty() && m_plain_socket < 0)) {
        m_error = "no free port";
        close_sockets();
        return false;
    }
    return true;
}

bool HaProxy::start(const QList<int>& instance_ports) {
    // Sockets bound earlier are used as they are, so an address already given out stays right.
    // After a successful start they are closed here, so a later start without bind_ports() gets
    // new ports.
    if (m_socket < 0 && !bind_ports())
        return false;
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
        config += QString("  bind fd@%1\n").arg(m_socket);
    } else {
        // Both sides share one proxy section, so the header is set by whether the client's own
        // connection used TLS; set-header replaces a value the client sent.
        config += QString(
                      "  bind fd@%1 ssl crt %2\n  bind fd@%3\n"
                      "  http-request set-header X-Forwarded-Proto https if { ssl_fc }\n"
                      "  http-request set-header X-Forwarded-Proto http if !{ ssl_fc }\n")
                      .arg(m_socket)
                      .arg(m_pem)
                      .arg(m_plain_socket);
    }
    // Ports 8001 and 8002 become servers i1 and i2. One failed check takes an instance out, and
    // two good ones, 300 ms apart, bring it back.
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
    // Closing flushes the text to disk before the proxy reads it.
    file.close();
    // Has to be filled before start(), as the child works on its copy of the list.
    m_process.inherited = {m_socket};
    if (m_plain_socket >= 0)
        m_process.inherited << m_plain_socket;
    const QString log_path = new_test_log("haproxy", m_dir.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(log_path, QIODevice::Append);
    // "-db" keeps haproxy in the foreground, so the process QProcess watches and stops is the
    // proxy itself.
    m_process.start("haproxy", {"-db", "-f", file.fileName()});
    if (!m_process.waitForStarted(10000)) {
        m_error = "cannot start haproxy: " + m_process.errorString();
        close_sockets();
        return false;
    }
    // Connections wait on the sockets from the start; the proxy serves them once
    // it has read its configuration. The ports are its own from then on.
    const int probe = m_pem.isEmpty() ? m_port : m_plain_port;
    QDeadlineTimer deadline(15000);
    // Ends early when the process exits, as it does on a configuration it rejects, rather than
    // waiting out the 15 seconds.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (answers(probe)) {
            // A copy kept here would hold the port listening after the proxy had gone, and clients
            // would hang instead of being refused.
            close_sockets();
            return true;
        }
        QThread::msleep(100);
    }
    QFile log(log_path);
    log.open(QIODevice::ReadOnly);
    m_error = "haproxy did not start: " + QString::fromUtf8(log.readAll());
    stop();
    close_sockets();
    return false;
}

// Asks first and kills after 5 seconds. Bound sockets are left alone; the callers that want them
// closed do so themselves.
void HaProxy::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

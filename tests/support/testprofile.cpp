/*
 * Gives tests a profile that names their own server, a manager loaded from it, and an address that
 * refuses connections.
 */
#include "testprofile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QFile>
#include <QTemporaryDir>
#include "frame/appdata.h"
#include "frame/mgr.h"

QString profile_for(const QString& base_url, const QTemporaryDir& dir) {
    QFile shipped(":/different/utoencrypt/encrypt_omra.xml");
    shipped.open(QIODevice::ReadOnly);
    QString xml = QString::fromUtf8(shipped.readAll()).replace("http://127.0.0.1:17680", base_url);
    QFile copy(dir.filePath("profile.xml"));
    copy.open(QIODevice::WriteOnly);
    copy.write(xml.toUtf8());
    // `copy` is flushed and closed as it goes out of scope, so the text is written before the
    // caller gets to open the path.
    return copy.fileName();
}

uto::Mgr* program_manager(const QString& base_url, const QTemporaryDir& dir) {
    auto* mgr = new uto::Mgr;
    mgr->profile()->load(profile_for(base_url, dir));
    mgr->load_modules(qEnvironmentVariable("UTO_BIN_DIR"));
    return mgr;
}

QString unreachable_address() {
    // A port this process keeps bound without listening: a connection there is
    // refused, and no other program can take the port meanwhile.
    static const quint16 port = [] {
        // The descriptor stays open after the lambda returns, which keeps the port bound; the
        // lambda runs once, so later calls give the same port.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero here, so bind() picks a free one and getsockname() tells which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("no port for an unreachable address");
        return ntohs(address.sin_port);
    }();
    return QString("http://127.0.0.1:%1").arg(port);
}

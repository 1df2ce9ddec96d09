/*
 * Prepares a manager that talks to a chosen server, or an address that refuses connections. The
 * profile copy lives in the caller's temporary folder and disappears with it.
 */
#include "testprofile.h"

#include <QFile>
#include <QTcpServer>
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
    // The local QFile closes on return, which flushes the text before a caller opens the path.
    return copy.fileName();
}

uto::Mgr* program_manager(const QString& base_url, const QTemporaryDir& dir) {
    auto* mgr = new uto::Mgr;
    mgr->profile()->load(profile_for(base_url, dir));
    mgr->load_modules(qEnvironmentVariable("UTO_BIN_DIR"));
    return mgr;
}

QString unreachable_address() {
    // A port the system just handed out and took back: nothing listens there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QString("http://127.0.0.1:%1").arg(port);
}

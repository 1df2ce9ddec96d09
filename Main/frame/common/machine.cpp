#include "frame/common/machine.h"

#include <QDebug>
#include <QNetworkInterface>

namespace uto {

namespace {

QString local_ipv4() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isNull() || address == QHostAddress(QHostAddress::LocalHost))
            continue;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            qDebug() << "IPV4 Address: " << address.toString();
            return address.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

}  // namespace

QString machine_address() {
    const QString local = local_ipv4();
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.ip().toString() != local)
                continue;
            qDebug() << "---@ Device:" << interface.name();
            qDebug() << "---@ mac:" << interface.hardwareAddress();
            qDebug() << "---@ IPV4 Address:" << entry.ip().toString();
            qDebug() << "---@ Netmask: " << entry.netmask().toString();
            qDebug() << "---@ Broadcast:" << entry.broadcast().toString();
            return interface.hardwareAddress().left(127);
        }
    }
    return {};
}

}  // namespace uto

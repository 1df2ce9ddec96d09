#pragma once
// A viewer's device as the tests play it: a P-256 key pair of its own, its
// public key as the pages send it, and the opening of a licence's wrapped key
// by the construction in docs/protocol.md, written here apart from the server's.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>

class DeviceKey {
public:
    DeviceKey();
    ~DeviceKey();
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;

    // The uncompressed point, 65 bytes, and its Base64.
    QByteArray public_key() const { return m_public; }
    QString public_base64() const { return QString::fromLatin1(m_public.toBase64()); }
    // The key a licence's "key" object wraps for this device, bound to `video`;
    // null when it does not open.
    QByteArray unwrap(const QJsonObject& key, const QString& video) const;

private:
    struct Pair;
    std::unique_ptr<Pair> m_pair;
    QByteArray m_public;
};

// Opens a wrapped key with a device's private scalar (32 bytes, big-endian):
// the test vector's side.
QByteArray unwrap_with(const QByteArray& device_private, const QByteArray& ephemeral_public,
                       const QByteArray& nonce, const QByteArray& sealed, const QByteArray& bound);

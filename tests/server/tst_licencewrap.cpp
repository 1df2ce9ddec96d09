// The wrapped key of a licence against the test vector in docs/protocol.md
// (data/licence-vector.json, computed with another implementation of the
// same construction): the server's wrapping gives its bytes, and the tests'
// own opening, used by the licence tests, gives its key back.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include "devicekey.h"
#include "licencewrap.h"

namespace {

std::string bytes(const QJsonObject& vector, const char* name) {
    return QByteArray::fromHex(vector[name].toString().toLatin1()).toStdString();
}

}  // namespace

class TestLicenceWrap : public QObject {
    Q_OBJECT

    QJsonObject vector;

private slots:
    void initTestCase() {
        QFile file(QStringLiteral(UTO_TEST_DATA "/licence-vector.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        vector = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!vector["sealed"].toString().isEmpty());
    }

    void the_server_wraps_the_vector() {
        using namespace utoserver::licencewrap;
        const Fixed fixed{bytes(vector, "ephemeral_private"), bytes(vector, "nonce")};
        const auto wrapped =
            wrap(bytes(vector, "device_public"), vector["content_key"].toString().toStdString(),
                 vector["video_uuid"].toString().toStdString(), &fixed);
        QVERIFY(wrapped);
        QCOMPARE(QByteArray::fromStdString(wrapped->ephemeral_key).toHex(),
                 vector["ephemeral_public"].toString().toLatin1());
        QCOMPARE(QByteArray::fromStdString(wrapped->nonce).toHex(), vector["nonce"].toString().toLatin1());
        QCOMPARE(QByteArray::fromStdString(wrapped->sealed).toHex(), vector["sealed"].toString().toLatin1());
        // Made at random, the licence's key pair and nonce differ each time.
        const auto one = wrap(bytes(vector, "device_public"), "k", "v"),
                   two = wrap(bytes(vector, "device_public"), "k", "v");
        QVERIFY(one && two && one->ephemeral_key != two->ephemeral_key && one->nonce != two->nonce);
    }

    void the_tests_open_the_vector() {
        const auto hex = [&](const char* name) {
            return QByteArray::fromHex(vector[name].toString().toLatin1());
        };
        QCOMPARE(unwrap_with(hex("device_private"), hex("ephemeral_public"), hex("nonce"), hex("sealed"),
                             vector["video_uuid"].toString().toUtf8()),
                 vector["content_key"].toString().toLatin1());
        QByteArray altered = hex("sealed");
        altered[3] = char(altered[3] ^ 1);
        QVERIFY(unwrap_with(hex("device_private"), hex("ephemeral_public"), hex("nonce"), altered,
                            vector["video_uuid"].toString().toUtf8())
                    .isNull());
        QVERIFY(unwrap_with(hex("ephemeral_private"), hex("ephemeral_public"), hex("nonce"), hex("sealed"),
                            vector["video_uuid"].toString().toUtf8())
                    .isNull());
    }
};

QTEST_GUILESS_MAIN(TestLicenceWrap)
#include "tst_licencewrap.moc"

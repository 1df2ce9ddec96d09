// Reads a protected file by the written format description alone, with
// OpenSSL directly, so the document and the library cannot drift apart.
#include "vaultfixture.h"
#include "vaultlib.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/kdf.h>

using namespace fixture;

namespace {

// HKDF with SHA-256. The chain stops at the first step that fails, and the caller then gets an
// empty array rather than a buffer of zeros that looks like a key.
QByteArray hkdf(const QByteArray& key, const QByteArray& salt, const QByteArray& info, int length) {
    QByteArray out(length, '\0');
    size_t len = size_t(length);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* s = reinterpret_cast<const unsigned char*>(salt.constData());
    const auto* i = reinterpret_cast<const unsigned char*>(info.constData());
    const bool ok = EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, s, salt.size()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, k, key.size()) > 0 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, i, info.size()) > 0 &&
                    EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) > 0;
    EVP_PKEY_CTX_free(ctx);
    return ok ? out : QByteArray();
}

// AES-256-GCM open; an empty result with ok == false when the tag fails.
QByteArray gcm_open(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad, QByteArray sealed,
                    bool& ok) {
    // The tag follows the ciphertext, while OpenSSL wants it separately. The input must hold at
    // least these 16 bytes.
    const QByteArray tag = sealed.right(16);
    sealed.chop(16);
    QByteArray plain(sealed.size(), '\0');
    auto u = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // The order matters: associated data goes first, with no output buffer, then the ciphertext if
    // there is any, then the expected tag, which the final call compares. No nonce length is set,
    // so GCM's default of 12 bytes applies.
    ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &n, u(aad), aad.size()) == 1 &&
         (sealed.isEmpty() || EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                                u(sealed), sealed.size()) == 1) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.constData())) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // The buffer comes back at full length whatever ok says, so callers must test ok before
    // relying on it.
    return plain;
}

quint64 be(const QByteArray& file, int at, int bytes) {
    quint64 value = 0;
    // Most significant byte first: 01 02 gives 258. The quint8 cast keeps bytes from 0x80 up from
    // being sign-extended and spoiling the higher bits.
    for (int i = 0; i < bytes; ++i) value = (value << 8) | quint8(file[at + i]);
    return value;
}

}  // namespace

class VaultLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void documentedLayoutDecodes_data();
    void documentedLayoutDecodes();
};

void VaultLayoutTest::documentedLayoutDecodes_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("legacy");
    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("segments and a tail") << 2 * kSegment + 5 << false;
    // Exactly one full segment, so the first segment is also the last.
    QTest::newRow("first generation") << kSegment << true;
}

void VaultLayoutTest::documentedLayoutDecodes() {
    QFETCH(qint64, size);
    QFETCH(bool, legacy);
    QTemporaryDir dir;
    const QByteArray source = content(size);
    const QByteArray key = "the content key";
    write_file(dir.filePath("in"), source);
    uto::VaultLib vault;
    // The legacy key has the same text as key, so the derivation below serves both generations.
    vault.init_json(
        config(dir.filePath("in"), dir.filePath("out"), legacy ? R"({"legacy_key":"the content key"})" : "")
            .toStdString());
    QVERIFY(legacy ? vault.start() : vault.start_uto6(key.constData()));
    const QByteArray file = read_file(dir.filePath("out"));

    QCOMPARE(file.left(8), QByteArray("UTOVAULT"));
    QCOMPARE(int(file[8]), 1);
    const int generation = file[9];
    QCOMPARE(generation, legacy ? 1 : 2);
    QCOMPARE(be(file, 10, 2), quint64(0));
    const int metadata = int(be(file, 83, 4));
    const int head = int(be(file, 12, 4));
    // The fixed fields take 87 bytes and the digest after the metadata 32, together 119.
    QCOMPARE(head, 119 + metadata);
    const quint64 segment = be(file, 16, 4);
    QCOMPARE(segment, quint64(kSegment));
    QCOMPARE(be(file, 20, 8), quint64(size));
    // Covers everything in front of it. The same digest is the associated data of each segment
    // below, which ties the segments to this header.
    const QByteArray digest = QCryptographicHash::hash(file.left(87 + metadata), QCryptographicHash::Sha256);
    QCOMPARE(file.mid(87 + metadata, 32), digest);
    QVERIFY(file.mid(87, metadata).contains("\"video_id\":\"7\""));

    // The generation is part of the info text, so the same key and salt give different output for
    // each generation. Bytes 0 to 31 are the AES key and 32 to 47 the check value.
    const QByteArray okm =
        hkdf(key, file.mid(28, 32), "UTOVAULT v1 generation " + QByteArray::number(generation), 48);
    // The stored check value lets a reader recognise a wrong key before opening a segment.
    QCOMPARE(file.mid(67, 16), okm.mid(32, 16));
    const qint64 count = size == 0 ? 1 : (size + kSegment - 1) / kSegment;
    QCOMPARE(file.size(), head + size + 16 * count);
    QByteArray plain;
    for (qint64 i = 0; i < count; ++i) {
        QByteArray nonce = file.mid(60, 7);
        uchar counter[4];
        qToBigEndian<quint32>(quint32(i), counter);
        // The nonce is 7 bytes from the header, a 4-byte index counted from 0 and a last-segment
        // flag, 12 in all. For 2 * kSegment + 5 bytes the flags are 0, 0, 1.
        nonce.append(reinterpret_cast<const char*>(counter), 4).append(char(i + 1 == count ? 1 : 0));
        // Segments before the last have a fixed sealed size, so the start can be computed. The
        // last may be shorter, which qMin allows for: a 5-byte tail takes 21 bytes, an empty
        // file's segment 16.
        const qint64 start = head + i * (kSegment + 16);
        bool ok = false;
        plain += gcm_open(okm.left(32), nonce, digest,
                          file.mid(start, qMin(kSegment + 16, file.size() - start)), ok);
        QVERIFY2(ok, qPrintable(QString("segment %1").arg(i)));
    }
    QCOMPARE(plain, source);
}

QTEST_GUILESS_MAIN(VaultLayoutTest)
#include "tst_vaultlayout.moc"

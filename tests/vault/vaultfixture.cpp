/*
 * Makes the tests' input and the bytes their results are compared with. Source bytes come from a
 * fixed-seed generator, so a test can call for them again instead of keeping them. The header
 * helpers work on a whole file held in memory, and the reference encryption reads its header
 * through them before sealing the segments one after another.
 */
#include "vaultfixture.h"

#include "vaultcipher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace fixture {

// The seed is the same on each call, so a shorter result is a prefix of a longer one: content(100)
// equals content(3000).left(100).
QByteArray content(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[int(i)] = char(x);
    }
    return bytes;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, just like one with no bytes.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString config(const QString& in, const QString& out, const QString& extra) {
    QJsonObject object{{"busi_id", 42},
                       {"busi_tag", 2019},
                       {"course_id", 7},
                       {"video_uuid", "c0ffee"},
                       {"video_id", "7"},
                       {"video_in", in},
                       {"video_out", out},
                       {"video_name", "第一课.mp4"},
                       {"video_app_version", "2.0.0"},
                       {"video_version", 3},
                       {"video_filesize", 1234}};
    if (!extra.isEmpty()) {
        const QJsonObject more = QJsonDocument::fromJson(extra.toUtf8()).object();
        // A key already present is replaced, so `extra` can override a default as well as add to
        // it.
        for (auto it = more.begin(); it != more.end(); ++it) object.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

void flip(QByteArray& bytes, qint64 at, char mask) {
    bytes[int(at)] = char(bytes[int(at)] ^ mask);
}

// The size is a big-endian number in bytes 12 to 15, read unchecked: the caller must pass at least
// 16 bytes.
qint64 header_size(const QByteArray& file) {
    return qFromBigEndian<quint32>(file.constData() + 12);
}

// Needed after a change to the header: its last 32 bytes are the SHA-256 of all the header bytes
// before them.
void reseal_header(QByteArray& file) {
    const qint64 size = header_size(file);
    const QByteArray digest = QCryptographicHash::hash(file.left(size - 32), QCryptographicHash::Sha256);
    file.replace(size - 32, 32, digest);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Only the header is taken from `file`, so damage after it doesn't alter the result. Empty means
// failure.
QByteArray fresh_encryption(const QByteArray& file, const QByteArray& source, const std::string& key) {
    using namespace uto::vault;
    if (file.size() < qint64(kFixedHeaderSize) || header_size(file) > file.size())
        return {};
    Header header;
    std::string why;
    const std::vector<unsigned char> head(file.begin(), file.begin() + int(header_size(file)));
    Keys keys;
    // The size match keeps the copies below inside `source`.
    if (!decode(head, header, why) || header.plain_size != uint64_t(source.size()) ||
        !derive_keys(key, header, keys))
        return {};
    SegmentCipher cipher(header, keys);
    QByteArray out(reinterpret_cast<const char*>(head.data()), int(head.size()));
    for (uint64_t i = 0; i < header.segment_count(); ++i) {
        // The extra kTagSize bytes give seal room for the tag behind the text.
        std::vector<unsigned char> segment(header.plain_length(i) + kTagSize);
        std::copy(source.begin() + int(i * header.segment_size),
                  source.begin() + int(i * header.segment_size + header.plain_length(i)), segment.begin());
        if (!cipher.seal(i, segment.data(), header.plain_length(i)))
            return {};
        out.append(reinterpret_cast<const char*>(segment.data()), int(segment.size()));
    }
    return out;
}

}  // namespace fixture

#pragma once
// Small files made by the tests themselves, and byte surgery on them.
#include "vaultformat.h"

#include <QByteArray>
#include <QString>

namespace fixture {

// The segment size of files written with the defaults.
constexpr qint64 kSegment = uto::vault::kDefaultSegmentSize;

// Deterministic, non-repeating content of `size` bytes.
QByteArray content(qint64 size);
bool write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);
// JSON configuration text for one run.
QString config(const QString& in, const QString& out, const QString& extra = QString());
// Flips the bits of `mask` in the byte at `at`.
void flip(QByteArray& bytes, qint64 at, char mask = 0x20);
// Size of the header of a protected file, read from its bytes.
qint64 header_size(const QByteArray& file);
// Replaces the header checksum with the one matching the changed header.
void reseal_header(QByteArray& file);
// Names in `folder`, hidden ones included.
QStringList entries(const QString& folder);
// The protected file a fresh encryption of `source` with `key` makes with the
// salt and nonce prefix in the header at the start of `file`: every segment
// sealed here on its own. Empty when the header cannot be read.
QByteArray fresh_encryption(const QByteArray& file, const QByteArray& source, const std::string& key);

}  // namespace fixture

#pragma once
// Bytes a test compares: of a file, of a download, and their MD5.
#include <QByteArray>
#include <QString>

// The file's bytes, or "<absent>" when it cannot be read.
QByteArray file_bytes(const QString& path);
QString md5_hex(const QByteArray& bytes);
// The body of a GET, or "<error>" when the address does not answer with one.
QByteArray http_get(const QString& url);

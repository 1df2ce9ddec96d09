#pragma once
// Test files with varied content, so that a part sent twice or out of place
// shows up as a difference.
#include <QByteArray>
#include <QString>

QByteArray pattern_bytes(qint64 size, quint32 seed);
// Writes `data` to `dir`/`name`; returns the path (empty on failure).
QString write_fixture(const QString& dir, const QString& name, const QByteArray& data);

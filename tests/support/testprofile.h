#pragma once
// The shipped profile with the course server's address replaced, written into
// `dir`; returns the file's path.
#include <QString>

class QTemporaryDir;

QString profile_for(const QString& base_url, const QTemporaryDir& dir);
// An address on the loopback interface where nothing listens.
QString unreachable_address();

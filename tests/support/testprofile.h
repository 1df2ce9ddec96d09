#pragma once
// The shipped profile with the course server's address replaced, written into
// `dir`; returns the file's path.
#include <QString>

class QTemporaryDir;
namespace uto {
class Mgr;
}

QString profile_for(const QString& base_url, const QTemporaryDir& dir);
// A module manager with that profile and the real modules from UTO_BIN_DIR;
// the caller installs it as app_mgr.
uto::Mgr* program_manager(const QString& base_url, const QTemporaryDir& dir);
// An address on the loopback interface where nothing listens.
QString unreachable_address();

#pragma once
// Runs one of the project's scripts that start and stop the tests' real parts
// (scripts/ceph-store, scripts/patroni-cluster) and waits for it, bounded.
#include <QString>
#include <QStringList>

// True when it ended by itself with status 0; what it said, standard output
// then standard error, goes to *output.
bool run_script(const QString& program, const QStringList& arguments, QString* output, int timeout_ms);

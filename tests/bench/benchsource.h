#pragma once
// What the road benchmarks share: the large source video they send, and the
// machine brought to the same state before each contender.
#include <QString>

// A short real video (so that it is taken as one) followed by random bytes up
// to `mib` MiB; false when it could not be written.
bool write_bench_source(const QString& path, qint64 mib);

// Brings the machine to the same state before every contender, outside any measured
// time: nothing left to write back from the one before, and, where this process may
// (as root), the page cache emptied and the source read back in. Without that, a
// contender that writes right after another one deleted a gigabyte gets that
// memory back warm, while the next one gets pages the machine has not touched
// yet, which in a virtual machine can cost twice as much to fill.
void settle_machine(const QString& source);

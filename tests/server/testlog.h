#pragma once
// Where the servers a test starts write their logs. Under uto_testrun that is
// the test's log folder (UTO_TEST_LOGS), whose files it shows the end of when
// the test fails, however it ended, and removes after; otherwise `fallback`,
// a folder the caller removes. A file to itself, never a pipe: a pipe is
// drained only while the test's event loop runs, and one that filled up would
// stop the server at its next line.
#include <QString>

// A new file for a program's log (`program`-NN.log), which begins with the test
// function that starts the program, so that a reader knows whose lines follow.
QString new_test_log(const QString& program, const QString& fallback);

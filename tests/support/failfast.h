#pragma once
// Included before anything else in every test program (see tests/CMakeLists.txt).
// A QTRY_* check that fails reports when its time is up. Qt 5 waits twice as
// long again first, only to say whether a longer time would have done: a
// check that fails takes three times its time, and one that runs past the
// test's ctest time-out is killed before it says what failed.
#include <QtTest/qtestcase.h>

#undef QTRY_TIMEOUT_DEBUG_IMPL
#define QTRY_TIMEOUT_DEBUG_IMPL(expr, timeoutValue, step)

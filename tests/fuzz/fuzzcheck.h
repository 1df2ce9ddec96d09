#pragma once
// What a fuzz target holds its reader to beyond "no crash": a broken promise
// aborts with the line that says which, and libFuzzer (or the corpus replay)
// reports it with the input.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                          \
    ((condition) ? (void)0                                                                             \
                 : (std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition), \
                    std::abort()))

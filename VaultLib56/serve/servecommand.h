#pragma once
// `utovault serve`: opens the protected file (local or remote), prints the
// address players use on standard output, and answers until asked to stop.
#include <ostream>
#include <string>

namespace uto::serve {

struct ServeOptions {
    std::string source;   // a path, or an http(s) address
    std::string key;      // wiped once the file is open
    long parent_pid = 0;  // a further process to outlive; 0 for none
};

// Call first in main, before any thread starts.
void prepare_serve();
// The exit code: 0 when stopped from outside, 1 when the file cannot be served.
int run_serve(ServeOptions options, std::ostream& out, std::ostream& err);

}  // namespace uto::serve

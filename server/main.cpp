#include <sys/stat.h>
#include <cstdio>
#include <string>
#include "commands.h"

int main(int argc, char** argv) {
    using namespace utoserver;
    // The database holds password hashes and content keys, the storage folder
    // unpublished uploads: nobody but the owner reads them.
    umask(077);
    const std::string command = argc > 1 ? argv[1] : "serve";
    const int first = argc > 1 && argv[1][0] != '-' ? 2 : 1;
    Options options;
    std::string error;
    if (!parse_options(argc, argv, first, options, error)) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        print_usage();
        return 2;
    }
    if (first == 1 || command == "serve")
        return serve(options);
    if (command == "add-account")
        return add_account(options);
    if (command == "set-password")
        return set_password(options);
    if (command == "set-config")
        return set_config(options);
    print_usage();
    return command == "help" || command == "--help" ? 0 : 2;
}

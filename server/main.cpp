/*
 * Takes the command from argv[1], lets parse_options() read the rest, and returns the status of
 * the command it runs. Wrong usage is explained on standard error with status 2, while help that
 * was asked for goes to standard output with status 0.
 */
#include <sys/stat.h>
#include <cstdio>
#include <string>
#include "commands.h"

int main(int argc, char** argv) {
    using namespace utoserver;
    // The database holds password hashes and content keys, the storage folder
    // unpublished uploads: nobody but the owner reads them.
    umask(077);
    if (argc < 2) {
        std::fprintf(stderr, "utoserver: no command given\n");
        print_usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    // Answered before the options are parsed, so whatever follows is not looked at.
    if (command == "--help" || command == "-h" || command == "help") {
        print_usage(stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("utoserver %s\n", UTO_VERSION);
        return 0;
    }
    Options options;
    std::string error;
    // Runs before the command's name is checked: a bad option is reported ahead of an unknown
    // command.
    if (!parse_options(argc, argv, 2, options, error)) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        print_usage(stderr);
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return 0;
    }
    if (command == "serve")
        return serve(options);
    if (command == "add-account")
        return add_account(options);
    if (command == "set-password")
        return set_password(options);
    if (command == "set-config")
        return set_config(options);
    if (command == "make-key")
        return make_key(options);
    std::fprintf(stderr, "utoserver: unknown command '%s'\n", command.c_str());
    print_usage(stderr);
    return 2;
}

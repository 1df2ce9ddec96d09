#pragma once
// The program's commands: serve, add-account, set-password, set-config.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace utoserver {

struct Options {
    std::multimap<std::string, std::string> values;
    bool help = false;  // --help or -h among the options
    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::string get(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> all(const std::string& name) const;
};

// Reads "--name value" pairs and "--flag" switches (--help and -h set `help`);
// false with a message on error.
bool parse_options(int argc, char** argv, int first, Options& options, std::string& error);

int serve(const Options& options);
int add_account(const Options& options);
int set_password(const Options& options);
int set_config(const Options& options);
int make_key(const Options& options);
// The usage text, to standard output when asked for, else to standard error.
void print_usage(std::FILE* stream);

}  // namespace utoserver

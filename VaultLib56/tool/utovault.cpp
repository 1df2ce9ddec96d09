// utovault: encrypts, decrypts and describes protected files from the command
// line, and serves one to players on this computer.
// Keys never travel as arguments (other users can read a process's arguments):
// they come from --key-file (a file, or "-" for standard input) or UTOVAULT_KEY.
#include "servecommand.h"
#include "vaultjson.h"
#include "vaultlib.h"
#include "vaultreader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include <json/json.h>

namespace {

// Printed on standard output with exit code 0 when asked for, and on standard error after a
// complaint otherwise.
const char kUsage[] =
    "usage:\n"
    "  utovault encrypt [--config FILE] [--in SRC --out DST] [--set NAME=VALUE]... [--legacy] "
    "[--key-file FILE]\n"
    "  utovault decrypt [--key-file FILE] IN OUT\n"
    "  utovault info [--key-file FILE] IN\n"
    "  utovault serve [--key-file FILE] [--parent-pid PID] SOURCE\n"
    "  utovault --help | --version\n"
    "The key is read from --key-file (\"-\" for standard input) or from UTOVAULT_KEY.\n"
    "--legacy writes a first-generation file (the key then becomes the configuration's legacy_key).\n"
    "\n"
    "serve lets players on this computer play SOURCE, a protected file or the http(s) address of\n"
    "one, with seeking, without writing anything decrypted to the disk. Once it answers, it prints\n"
    "one line on standard output, the address of the decrypted content\n"
    "(http://127.0.0.1:PORT/TOKEN/NAME), and nothing else there; messages go to standard error.\n"
    "It exits 1 without printing an address when SOURCE or the key is not usable. It answers until\n"
    "Ctrl-C or SIGTERM, until the process that started it ends, or until the process --parent-pid\n"
    "names ends, then exits 0. A program that starts it passes the key on standard input\n"
    "(--key-file -), closes it, and reads the address line.\n";

// Keys in `options` keep their dashes, as in "--key-file", and a repeated option keeps its last
// value. `sets` holds every --set in the order given, since later ones may replace earlier ones.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> sets;
    std::vector<std::string> positional;
    bool legacy = false;
    bool help = false;
};

// Exit code 2 marks a wrong command line, while `failure` returns 1 for work that could not be
// done. Both return the code so that callers can pass it straight on.
int usage(const std::string& why) {
    std::cerr << "utovault: " << why << "\n" << kUsage;
    return 2;
}

int failure(const std::string& what, const std::string& why) {
    std::cerr << "utovault: " << what << ": " << why << "\n";
    return 1;
}

// Starts at 2 because argv[1] is the command. Options and plain arguments may be mixed in any
// order. Whether an option means anything to the chosen command is not checked here.
bool parse_args(int argc, char** argv, Args& args, std::string& why) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--legacy") {
            args.legacy = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--config" || arg == "--in" || arg == "--out" || arg == "--key-file" ||
                   arg == "--set" || arg == "--parent-pid") {
            // The next argument is taken as the value whatever it looks like, so "--key-file
            // --legacy" names a file called "--legacy". Only a missing argument is refused.
            if (i + 1 >= argc) {
                why = arg + " needs a value";
                return false;
            }
            if (arg == "--set")
                args.sets.push_back(argv[++i]);
            else
                args.options[arg] = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            why = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" also lands here, because the option test above asks for more than one
            // character.
            args.positional.push_back(arg);
        }
    }
    return true;
}

// Standard input is read to its end, so this waits until the sender closes it, and a second read
// of "-" finds nothing left. An empty file counts as success with empty text; on failure `text` is
// left as it was.
bool read_text(const std::string& path, std::string& text) {
    std::stringstream buffer;
    if (path == "-") {
        buffer << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        buffer << in.rdbuf();
    }
    text = buffer.str();
    return true;
}

// An empty result with an empty `why` means no key was offered.
std::string read_key(const Args& args, std::string& why) {
    // A key file takes precedence over the environment, and one that cannot be read is an error
    // rather than a reason to try UTOVAULT_KEY. Line ends are then stripped from the end, so
    // "abc\r\n" gives "abc", while spaces stay part of the key. A file with nothing but line ends
    // counts as no key.
    std::string key;
    const auto file = args.options.find("--key-file");
    if (file != args.options.end()) {
        if (!read_text(file->second, key))
            why = "cannot read the key file '" + file->second + "'";
    } else if (const char* env = std::getenv("UTOVAULT_KEY")) {
        key = env;
    }
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
}

// Builds the settings in layers, each replacing the one before: the configuration file, then --in
// and --out, then the --set values in order. A --set of "video_out" therefore beats --out.
bool build_config(const Args& args, Json::Value& config, std::string& why) {
    const auto file = args.options.find("--config");
    if (file != args.options.end()) {
        std::string text;
        if (!read_text(file->second, text)) {
            why = "cannot read the configuration file '" + file->second + "'";
            return false;
        }
        if (!uto::vault::parse_json(text, config, why) || !config.isObject()) {
            why = "the configuration file is not a JSON object " + why;
            return false;
        }
    } else {
        // Begins as an empty object, so that a run with no settings still produces "{}" instead of
        // "null".
        config = Json::Value(Json::objectValue);
    }
    for (const char* name : {"--in", "--out"}) {
        const auto it = args.options.find(name);
        // The third character tells the two names apart: 'i' in "--in", 'o' in "--out".
        if (it != args.options.end())
            config[name[2] == 'i' ? "video_in" : "video_out"] = it->second;
    }
    for (const std::string& set : args.sets) {
        // Splits at the first '=', so "title=a=b" sets "title" to "a=b", and "title=" sets it to
        // an empty string. "=a" has no name and is refused. The value is stored as a JSON string
        // even when it looks like a number.
        const auto eq = set.find('=');
        if (eq == std::string::npos || eq == 0) {
            why = "--set needs NAME=VALUE, got '" + set + "'";
            return false;
        }
        config[set.substr(0, eq)] = set.substr(eq + 1);
    }
    return true;
}

int run_encrypt(const Args& args) {
    Json::Value config;
    std::string why;
    if (!build_config(args, config, why))
        return usage(why);
    const std::string key = read_key(args, why);
    if (!why.empty())
        return failure("encrypt", why);
    // The offered key replaces any legacy_key from the file or --set. With no key offered, the
    // configuration's own value stays in force, which is why only the other format insists on a
    // key below.
    if (args.legacy && !key.empty())
        config["legacy_key"] = key;
    if (!args.legacy && key.empty())
        return failure("encrypt", "no content key (use --key-file or UTOVAULT_KEY)");
    uto::VaultLib vault;
    // The settings are handed over as JSON text, and this must come before either start call.
    vault.init_json(config.toStyledString());
    const bool ok = args.legacy ? vault.start() : vault.start_uto6(key.c_str());
    return ok ? 0 : failure("encrypt", vault.error());
}

int run_decrypt(const Args& args) {
    // Counted before the key is read, so a wrong command line is reported at once instead of after
    // waiting on standard input.
    if (args.positional.size() != 2)
        return usage("decrypt needs IN and OUT");
    std::string why;
    const std::string key = read_key(args, why);
    if (!why.empty())
        return failure("decrypt", why);
    if (key.empty())
        return failure("decrypt", "no content key (use --key-file or UTOVAULT_KEY)");
    if (!uto::decrypt_vault_file(args.positional[0], args.positional[1], key, why))
        return failure("decrypt", why);
    return 0;
}

// The header's text comes from the file: written out again by the JSON writer,
// control characters arrive escaped instead of reaching the terminal.
std::string printable_metadata(const std::string& text) {
    Json::Value value;
    std::string why;
    if (!uto::vault::parse_json(text, value, why))
        return "(not valid JSON)";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

// Describes the file from its header alone, which takes no key, and checks a key only when one is
// offered. The description is already printed by then, so a key that fails leaves it on standard
// output, with the error on standard error and exit code 1.
int run_info(const Args& args) {
    if (args.positional.size() != 1)
        return usage("info needs one file");
    uto::VaultHeader header;
    std::string why;
    if (!uto::read_vault_header(args.positional[0], header, why))
        return failure("info", why);
    std::cout << "format version: " << header.version << "\n"
              << "generation: " << header.generation << "\n"
              << "original size: " << header.plain_size << "\n"
              << "segment size: " << header.segment_size << "\n"
              << "segments: " << header.segment_count << "\n"
              << "header size: " << header.header_size << "\n"
              << "file size: " << header.file_size << "\n"
              << "metadata: " << printable_metadata(header.metadata) << "\n";
    const std::string key = read_key(args, why);
    if (!why.empty())
        return failure("info", why);
    if (key.empty())
        return 0;
    uto::VaultReader reader;
    if (!reader.open(args.positional[0], key))
        return failure("info", reader.error());
    std::cout << "key: matches; header authentic\n";
    return 0;
}

int run_serve(const Args& args) {
    if (args.positional.size() != 1)
        return usage("serve needs one SOURCE");
    uto::serve::ServeOptions options;
    options.source = args.positional[0];
    const auto parent = args.options.find("--parent-pid");
    if (parent != args.options.end()) {
        const std::string& pid = parent->second;
        // The order of the tests matters: std::stol runs only on one to nine digits, so it cannot
        // throw, and even 999999999 fits a 32-bit long. The digits test also rules out signs and
        // spaces. 0 is refused because it stands for "none" in ServeOptions, and 1 is refused with
        // it.
        if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(pid) <= 1)
            return usage("--parent-pid needs a process number, got '" + pid + "'");
        options.parent_pid = std::stol(pid);
    }
    std::string why;
    options.key = read_key(args, why);
    if (!why.empty())
        return failure("serve", why);
    if (options.key.empty())
        return failure("serve", "no content key (use --key-file or UTOVAULT_KEY)");
    // After the key is read: until then Ctrl-C ends the tool the usual way.
    uto::serve::prepare_serve();
    return uto::serve::run_serve(std::move(options), std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "utovault " << UTO_VERSION << "\n";
        return 0;
    }
    Args args;
    std::string why;
    // Options are parsed before the command is looked at, so a bad option is reported even when
    // the command is unknown too.
    if (!parse_args(argc, argv, args, why))
        return usage(why);
    // Help wins over any command, known or not, and no key or file is touched.
    if (args.help) {
        std::cout << kUsage;
        return 0;
    }
    if (command == "serve")
        return run_serve(args);
    if (command == "encrypt")
        return run_encrypt(args);
    if (command == "decrypt")
        return run_decrypt(args);
    if (command == "info")
        return run_info(args);
    return usage("unknown command '" + command + "'");
}

/*
 * Turns the command line into a running server or into one change to accounts, configuration or
 * keys. parse_options only splits arguments into names and values; each command then passes its
 * own list to only_known, so a new option has to be added there too. serve checks its numbers,
 * opens the database, seals the stored keys, builds the services on top of one another and blocks
 * until the server stops. The other commands make their change and return. The returned number is
 * the exit code, with 0 for success.
 */
#include "commands.h"
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include "accounts.h"
#include "api.h"
#include "auth.h"
#include "database.h"
#include "bucketstore.h"
#include "fileserver.h"
#include "folderstore.h"
#include "contentkeys.h"
#include "health.h"
#include "housekeeping.h"
#include "httpserver.h"
#include "keyseal.h"
#include "log.h"
#include "signinguard.h"
#include "site.h"

namespace utoserver {

namespace {

const char* const kDefaultListen = "127.0.0.1:17680";
// Options that take no value. One missing from this list would swallow the argument after it as
// its value.
const char* const kFlags[] = {"--verbose", "--open-sign-up"};
// These are member names in upload_cfg; account_options derives the matching options from them,
// and add_account must list those options as known.
const char* const kOssMembers[] = {"ali_accessid",  "ali_bucket",      "ali_endpoint",
                                   "ali_imgdomain", "ali_videodomain", "ali_savepath"};

bool is_flag(const std::string& name) {
    for (const char* f : kFlags)
        if (name == f)
            return true;
    return false;
}

// Unknown options are refused, so that a mistyped option, or a password given
// on the command line, is never silently ignored.
bool only_known(const Options& options, std::initializer_list<const char*> known) {
    for (const auto& [name, value] : options.values) {
        (void)value;
        bool found = false;
        for (const char* k : known) found = found || name == k;
        if (!found) {
            std::fprintf(
                stderr, "utoserver: unknown option %s%s\n", name.c_str(),
                name == "--password" ? " (passwords come from UTO_ACCOUNT_PASSWORD or standard input)" : "");
            return false;
        }
    }
    return true;
}

// Prints its own message on failure, so callers only have to return an exit code. Without
// settings, the defaults of DatabaseSettings apply, as the one-off commands use them.
bool open_database(const Options& options, Database& db, const DatabaseSettings& settings = {}) {
    if (!options.has("--db")) {
        std::fprintf(stderr, "utoserver: --db is required\n");
        return false;
    }
    std::string error;
    if (!db.open(options.get("--db"), settings, error)) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The password comes from UTO_ACCOUNT_PASSWORD or the first line of standard
// input, never from the command line where other users could read it.
bool read_password_digest(std::string& digest) {
    std::string password;
    // A variable that is set but empty does not fall back to standard input; it ends in the "no
    // password" error below.
    if (const char* env = std::getenv("UTO_ACCOUNT_PASSWORD"))
        password = env;
    else if (!std::getline(std::cin, password))
        password.clear();
    // A line piped in with Windows line ends keeps its "\r" after getline, and that would change
    // the digest.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        std::fprintf(stderr,
                     "utoserver: no password (set UTO_ACCOUNT_PASSWORD or write it to standard input)\n");
        return false;
    }
    // Only this digest leaves the function; the accounts code is never handed the password itself.
    digest = auth::md5_hex(password);
    return true;
}

bool split_address(const std::string& address, std::string& host, int& port) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = address.substr(0, colon);
    const std::string digits = address.substr(colon + 1);
    // At most five digits, so stoi cannot throw: 99999 still fits an int and is then refused by
    // the range test. Port 0 passes, for the system to pick one.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

// Accepts digits only, so the result is never negative and a sign or a space is refused. out keeps
// its value when the text is malformed, but positive_option counts on a well-formed 0 being stored
// and tests for it afterwards.
bool parse_int64(const std::string& text, int64_t& out) {
    // The largest 18-digit number is below the int64_t limit of about 9.2e18, so stoll cannot
    // overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoll(text);
    return true;
}

// "TYPE=COUNT" each; false when one is malformed.
bool parse_products(const std::vector<std::string>& given, std::map<int64_t, int64_t>& products) {
    for (const auto& product : given) {
        const size_t eq = product.find('=');
        int64_t type = 0, count = 0;
        if (eq == std::string::npos || !parse_int64(product.substr(0, eq), type) ||
            !parse_int64(product.substr(eq + 1), count))
            return false;
        products[type] = count;
    }
    return true;
}

// What visitors may sign up for; false when the options are malformed or
// given without --open-sign-up.
bool sign_up_terms(const Options& options, SignUpTerms& terms) {
    terms.open = options.has("--open-sign-up");
    // With sign-up closed, an option that depends on it is an error, not something to ignore:
    // otherwise an operator could believe that visitors get the given quota.
    if (!terms.open)
        return !options.has("--sign-up-quota") && !options.has("--sign-up-product");
    // Without the option, terms.quota keeps the default it was constructed with.
    if (options.has("--sign-up-quota") && !parse_int64(options.get("--sign-up-quota"), terms.quota))
        return false;
    return parse_products(options.all("--sign-up-product"), terms.products);
}

// Fills in only what was given, so that fields left alone keep the defaults of AccountOptions.
// Returns false at the first malformed number, with the account partly filled. The password digest
// is not set here; add_account reads it afterwards.
bool account_options(const Options& options, AccountOptions& account) {
    account.name = options.get("--name");
    int64_t number = 0;
    if (options.has("--quota")) {
        if (!parse_int64(options.get("--quota"), number))
            return false;
        account.quota = number;
    }
    if (options.has("--upload-type")) {
        if (!parse_int64(options.get("--upload-type"), number))
            return false;
        account.upload_type = static_cast<int>(number);
    }
    if (options.has("--flow-ip"))
        account.upload_cfg["flow_ip"] = options.get("--flow-ip");
    if (options.has("--flow-endtime"))
        account.upload_cfg["flow_endtime"] = options.get("--flow-endtime");
    if (options.has("--flow-size")) {
        if (!parse_int64(options.get("--flow-size"), number))
            return false;
        account.upload_cfg["flow_size"] = Json::Int64(number);
    }
    for (const char* member : kOssMembers) {
        std::string option = std::string("--") + member;
        // Builds the option from the member name: "ali_accessid" becomes "--ali-accessid".
        for (auto& c : option) c = c == '_' ? '-' : c;
        if (options.has(option))
            account.upload_cfg[member] = options.get(option);
    }
    // The storage secret, like the password, never travels on the command line.
    if (const char* secret = std::getenv("UTO_OSS_SECRET"))
        account.upload_cfg["ali_accesskeysecret"] = secret;
    if (!parse_products(options.all("--product"), account.products))
        return false;
    if (options.has("--ad-open"))
        account.ad_open = options.get("--ad-open");
    return true;
}

}  // namespace

std::string Options::get(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// Returns every value given for a repeatable option, such as --product or --host, and an empty
// list when there is none. get returns a single value.
std::vector<std::string> Options::all(const std::string& name) const {
    std::vector<std::string> out;
    auto range = values.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

// Starts at index first, so the caller decides how many leading words to skip. It does not know
// which options a command accepts; only_known checks that later. On false, error says why and
// options holds what was read up to then.
bool parse_options(int argc, char** argv, int first, Options& options, std::string& error) {
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after --help, so a malformed argument behind it still makes the
            // whole call fail.
            options.help = true;
            continue;
        }
        if (name.compare(0, 2, "--") != 0) {
            error = "unexpected argument " + name;
            return false;
        }
        // A flag is stored with the value "1" so that has() finds it like any other option.
        if (is_flag(name)) {
            options.values.emplace(name, "1");
            continue;
        }
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        // The next argument is taken as the value whatever it looks like, so a value may itself
        // begin with dashes; ++i keeps it from being read as a name on the next round.
        options.values.emplace(name, argv[++i]);
    }
    return true;
}

namespace {

// A positive whole number option, or `fallback` when absent; false when malformed.
bool positive_option(const Options& options, const char* name, int64_t fallback, int64_t& out) {
    out = fallback;
    if (!options.has(name))
        return true;
    // "0" parses but fails the second test; out then holds 0, so callers must not use it after a
    // false result.
    return parse_int64(options.get(name), out) && out > 0;
}

// A folder, or with "s3://bucket/prefix" a bucket whose credentials come from
// the environment only: the command line is visible to every user.
std::unique_ptr<FileStore> open_store(const Options& options, Database& db, std::string& error) {
    const std::string storage = options.get("--storage");
    if (storage.compare(0, 5, "s3://") != 0) {
        // Bucket options beside a folder are refused, since the folder store would have no use for
        // them and the files would end up somewhere the operator did not expect.
        if (options.has("--s3-endpoint") || options.has("--s3-region")) {
            error = "--s3-endpoint and --s3-region go with --storage s3://bucket/prefix";
            return nullptr;
        }
        return std::make_unique<FolderStore>(storage);
    }
    BucketSettings settings;
    if (!parse_bucket_address(storage, settings.bucket, settings.prefix)) {
        error = "--storage wants s3://bucket or s3://bucket/prefix";
        return nullptr;
    }
    if (!options.has("--s3-endpoint")) {
        error = "--storage s3:// needs --s3-endpoint";
        return nullptr;
    }
    settings.endpoint = options.get("--s3-endpoint");
    // The region already in settings serves as the fallback, so the default is kept in
    // BucketSettings alone.
    settings.region = options.get("--s3-region", settings.region);
    const char* id = std::getenv("UTO_S3_ACCESS_KEY");
    const char* secret = std::getenv("UTO_S3_SECRET");
    // getenv returns null for an unset variable, and a std::string must not be assigned a null
    // pointer. An unset variable thus reaches configure as empty text.
    settings.access_key = id ? id : "";
    settings.secret = secret ? secret : "";
    BucketClient client;
    // Configured before the store is made, so bad settings end the start with a message and no
    // store is ever built on them.
    if (!client.configure(settings, error))
        return nullptr;
    return std::make_unique<BucketStore>(db, std::move(client));
}

// The server key: --key-file, else for a database file the key file beside
// it, made at the first start; a shared database needs the file given, the
// same on every instance.
bool load_server_key(const Options& options, KeySeal& seal, std::string& error) {
    std::string path = options.get("--key-file");
    if (path.empty()) {
        const std::string db = options.get("--db");
        // Both spellings of the URL scheme count as shared. A key made beside one instance would
        // be unknown to the others, so none is made here.
        if (db.rfind("postgresql:", 0) == 0 || db.rfind("postgres:", 0) == 0) {
            error =
                "--key-file is required with a shared database (make one with: utoserver make-key --key-file "
                "FILE)";
            return false;
        }
        // For --db data/uto.db this is data/uto.db.key.
        path = db + ".key";
        // Runs only when no file exists, since a new key in place of the old would leave the
        // stored content keys unreadable. If making it fails, the load below is still tried and
        // its result decides.
        if (::access(path.c_str(), F_OK) != 0 && KeySeal::make_file(path, error))
            log_line("made the server key %s; keep it, and keep it apart from the database's backups",
                     path.c_str());
    }
    if (!seal.load(path, error))
        return false;
    for (const std::string& old : options.all("--old-key-file"))
        if (!seal.load_old(old, error))
            return false;
    return true;
}

}  // namespace

// Makes a key file without touching a database, so the same file can be handed to several
// instances before the first one starts. Returns 2 for wrong options and 1 when the file cannot be
// made.
int make_key(const Options& options) {
    if (!only_known(options, {"--key-file"}))
        return 2;
    if (!options.has("--key-file")) {
        std::fprintf(stderr, "utoserver: make-key needs --key-file FILE\n");
        return 2;
    }
    std::string error;
    if (!KeySeal::make_file(options.get("--key-file"), error)) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Everything the server needs lives in local variables here, and the later ones hold references to
// the earlier ones. Locals are destroyed in reverse order, so moving a declaration up or down can
// leave a service using something already gone. All checks that need only the options come before
// the database is opened, apart from --trusted-proxy and --storage addresses.
int serve(const Options& options) {
    if (!only_known(options, {"--db",
                              "--storage",
                              "--listen",
                              "--public-address",
                              "--threads",
                              "--session-hours",
                              "--upload-expiry-hours",
                              "--signin-attempts",
                              "--signin-window-seconds",
                              "--site",
                              "--verbose",
                              "--instance",
                              "--db-connections",
                              "--db-wait-seconds",
                              "--s3-endpoint",
                              "--s3-region",
                              "--trusted-proxy",
                              "--host",
                              "--key-file",
                              "--old-key-file",
                              "--licence-seconds",
                              "--open-sign-up",
                              "--sign-up-quota",
                              "--sign-up-product"}))
        return 2;
    std::string host;
    int port = 0;
    if (!split_address(options.get("--listen", kDefaultListen), host, port)) {
        std::fprintf(stderr, "utoserver: --listen wants host:port\n");
        return 2;
    }
    if (!options.has("--storage")) {
        std::fprintf(stderr, "utoserver: --storage is required\n");
        return 2;
    }
    int64_t threads = 0, hours = 0, expiry_hours = 0, attempts = 0, window = 0, connections = 0, db_wait = 0,
            licence_seconds = 0;
    // The || chain stops at the first malformed number, and the upper limits are tested only once
    // all values are set. The limits also keep the later casts to int in range: the longest
    // session, 24 * 366 * 10 = 87840 hours, is about 316 million seconds.
    if (!positive_option(options, "--threads", 64, threads) ||
        !positive_option(options, "--session-hours", 24 * 7, hours) ||
        !positive_option(options, "--upload-expiry-hours", 24 * 7, expiry_hours) ||
        !positive_option(options, "--signin-attempts", 5, attempts) ||
        !positive_option(options, "--signin-window-seconds", 15 * 60, window) ||
        !positive_option(options, "--db-connections", 16, connections) ||
        !positive_option(options, "--db-wait-seconds", 30, db_wait) ||
        !positive_option(options, "--licence-seconds", 300, licence_seconds) || licence_seconds > 86400 ||
        hours > 24 * 366 * 10 || expiry_hours > 24 * 366 * 10 || attempts > 1000 || window > 24 * 3600 ||
        connections > 1000 || db_wait > 3600) {
        std::fprintf(stderr, "utoserver: a number option is malformed or out of range\n");
        return 2;
    }
    SignUpTerms sign_up;
    if (!sign_up_terms(options, sign_up)) {
        std::fprintf(stderr,
                     "utoserver: --sign-up-quota BYTES and --sign-up-product TYPE=COUNT go with --open-sign-up\n");
        return 2;
    }
    DatabaseSettings settings;
    settings.connections = static_cast<int>(connections);
    settings.wait_seconds = static_cast<int>(db_wait);
    settings.instance =
        options.get("--instance", host + ":" + std::to_string(port) + "/" + std::to_string(::getpid()));
    // Only a name given by the operator goes to the log; the built one is not used here.
    set_log_name(options.get("--instance"));
    Database db;
    if (!open_database(options, db, settings))
        return 1;
    Accounts accounts(db);
    accounts.set_session_hours(static_cast<int>(hours));
    std::string error;
    KeySeal seal;
    if (!load_server_key(options, seal, error)) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        return 2;
    }
    // Keys kept in clear by an earlier version, or under an old key, are sealed anew.
    const int resealed = contentkeys::seal_stored(db, seal, error);
    if (resealed < 0) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        return 1;
    }
    if (resealed > 0)
        log_line("sealed %d content keys under the server key", resealed);
    std::unique_ptr<FileStore> store = open_store(options, db, error);
    if (!store) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        return 2;
    }
    FileServer files(db, accounts, *store);
    if (!files.prepare(error)) {
        std::fprintf(stderr, "utoserver: %s\n", error.c_str());
        return 1;
    }
    SignInGuard guard(db, static_cast<int>(attempts), std::chrono::seconds(window));
    // The option is in hours and this argument in seconds: the default of 168 hours becomes
    // 604800.
    Housekeeping housekeeping(db, files, accounts, guard, expiry_hours * 3600);
    // One round runs on this thread before the server accepts requests; the repeated rounds begin
    // with start(), further down.
    housekeeping.run_once();

    // Signals are taken by one waiting thread, which stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the signal mask of the one that creates it, so this must come before
    // the server's threads and the housekeeping thread. Otherwise SIGTERM could reach one of them
    // and end the process at once, without the sigwait below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection that the client has closed then fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Each waiting client holds a descriptor: as many as the system lets this process have.
    rlimit descriptors{};
    // Only the soft limit is raised, up to the hard one, which needs no privileges. A failure is
    // ignored and the server runs with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
    }

    // At least two threads, even with --threads 1. The callback lets the server answer its own
    // errors in the same JSON form as the API.
    HttpServer server(static_cast<size_t>(std::max<int64_t>(threads, 2)), options.has("--verbose"),
                      [](Reply& res, const Status& status) { reply(res, status, Json::Value()); });
    TrustedProxies proxies;
    for (const std::string& proxy : options.all("--trusted-proxy"))
        if (!proxies.add(proxy)) {
            std::fprintf(stderr, "utoserver: --trusted-proxy wants an address or ADDRESS/BITS: %s\n",
                         proxy.c_str());
            return 2;
        }
    // Trust and host names are set before run(), so no request is judged by half of the settings.
    server.trust(std::move(proxies));
    std::string listen_error;
    const int bound = server.bind(host, port, listen_error);
    if (bound <= 0) {
        std::fprintf(stderr, "utoserver: cannot listen on %s:%d: %s\n", host.c_str(), port,
                     listen_error.c_str());
        return 1;
    }
    const std::string own = options.get("--public-address", host + ":" + std::to_string(bound));
    std::vector<std::string> names = options.all("--host");
    // The public address is added to the --host names, so requests that use it are answered
    // without naming it twice.
    names.push_back(own);
    server.answer_for(std::move(names));
    // The API knows the file server only through this callback. It holds a reference, so files
    // must outlive api, as the order of declaration ensures.
    Api api(db, accounts, guard, seal, own, [&files](int64_t account, const std::vector<std::string>& keys) {
        files.discard_unnamed(account, keys);
    });
    api.viewers().set_licence_seconds(licence_seconds);
    api.viewers().set_session_hours(hours);
    api.sign_up().set_terms(sign_up);
    api.install(server);
    files.install(server);
    Health health(db, *store);
    health.install(server);
    Site site(find_site_folder(options.get("--site")));
    site.install(server);
    housekeeping.start();

    // sigwait works only on signals that are blocked, which the mask above sees to. The set is
    // captured by value and the server by reference, so the thread has to be joined before server
    // goes away.
    std::thread stopper([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    std::printf("utoserver listening on http://%s:%d\n", host.c_str(), bound);
    // Standard output into a pipe or file is buffered in full; without the flush, a script waiting
    // for this line to learn the port would see nothing while the server runs.
    std::fflush(stdout);
    // Blocks here for the life of the server; false becomes exit code 1.
    const bool ok = server.run();
    // Ends the waiting thread when the server stopped for another reason.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    // Stopped while the database, files and guard it works on still exist.
    housekeeping.stop();
    return ok ? 0 : 1;
}

int add_account(const Options& options) {
    if (!only_known(options,
                    {"--db", "--name", "--quota", "--upload-type", "--flow-ip", "--flow-size",
                     "--flow-endtime", "--ali-accessid", "--ali-bucket", "--ali-endpoint", "--ali-imgdomain",
                     "--ali-videodomain", "--ali-savepath", "--product", "--ad-open"}))
        return 2;
    AccountOptions account;
    if (!options.has("--name") || !account_options(options, account)) {
        std::fprintf(stderr, "utoserver: add-account needs --name and well-formed numbers\n");
        return 2;
    }
    Database db;
    // The database is opened first, so a wrong --db is reported before anyone is asked to type a
    // password.
    if (!open_database(options, db) || !read_password_digest(account.password_digest))
        return 1;
    Accounts accounts(db);
    int64_t id = 0;
    Status status = accounts.create(account, id);
    if (!status.ok()) {
        std::fprintf(stderr, "utoserver: %s\n", status.message.c_str());
        // A conflict, HTTP status 409, gets an exit code of its own, so that a script can tell it
        // from other failures.
        return status.http == 409 ? 3 : 1;
    }
    std::printf("account %s id %lld\n", account.name.c_str(), static_cast<long long>(id));
    return 0;
}

// The || chain sets the order: name, database, then password. The password is therefore not read
// from standard input when the command could not use it anyway.
int set_password(const Options& options) {
    if (!only_known(options, {"--db", "--name"}))
        return 2;
    std::string digest;
    Database db;
    if (!options.has("--name") || !open_database(options, db) || !read_password_digest(digest))
        return 1;
    Accounts accounts(db);
    Status status = accounts.set_password(options.get("--name"), digest);
    if (!status.ok()) {
        std::fprintf(stderr, "utoserver: %s\n", status.message.c_str());
        return 1;
    }
    return 0;
}

int set_config(const Options& options) {
    if (!only_known(options, {"--db", "--key", "--value1", "--value2", "--value3", "--value4"}))
        return 2;
    Database db;
    if (!options.has("--key") || !open_database(options, db))
        return 2;
    Json::Value values(Json::arrayValue);
    // The list always has four entries, with null for those not given, so each value keeps its
    // place: --value1 a --value3 c gives ["a", null, "c", null].
    for (const char* name : {"--value1", "--value2", "--value3", "--value4"})
        values.append(options.has(name) ? Json::Value(options.get(name)) : Json::Value());
    Accounts accounts(db);
    Status status = accounts.set_config(options.get("--key"), values);
    if (!status.ok()) {
        std::fprintf(stderr, "utoserver: %s\n", status.message.c_str());
        return 1;
    }
    return 0;
}

// The text is one printf format whose only argument is kDefaultListen, for the single %s; a
// literal percent sign added to it must be written as %%. The stream is a parameter, so the same
// text can serve as asked-for help or as part of an error.
void print_usage(std::FILE* stream) {
    std::fprintf(
        stream,
        "usage:\n"
        "  utoserver serve --db FILE|URL --storage DIR|s3://BUCKET[/PREFIX]\n"
        "                  [--s3-endpoint http(s)://HOST[:PORT] [--s3-region REGION (default us-east-1)]]\n"
        "                  [--listen HOST:PORT (default %s, port 0 picks one)]\n"
        "                  [--public-address HOST:PORT] [--threads N] [--session-hours N]\n"
        "                  [--upload-expiry-hours N] [--signin-attempts N] [--signin-window-seconds N]\n"
        "                  [--site DIR (the web pages; default: the folder installed with the program)]\n"
        "                  [--trusted-proxy ADDRESS[/BITS] (repeatable: proxies whose X-Forwarded-For\n"
        "                   and X-Forwarded-Proto are believed)]\n"
        "                  [--host NAME (repeatable: a name clients reach the server by, besides\n"
        "                   addresses and the public address)]\n"
        "                  [--key-file FILE (the server key content keys are sealed under; default for\n"
        "                   a database file: FILE.key beside it, made at the first start)]\n"
        "                  [--old-key-file FILE (repeatable: keys before a rotation, to seal anew)]\n"
        "                  [--instance NAME] [--db-connections N (default 16)] [--db-wait-seconds N (default "
        "30)]\n"
        "                  [--licence-seconds N (how long a viewer's licence lasts; default 300)]\n"
        "                  [--open-sign-up [--sign-up-quota BYTES (default 10 GiB)] [--sign-up-product TYPE=COUNT ...]]\n"
        "                   (visitors may open accounts at /register/, with that storage and those points)\n"
        "                  [--verbose]\n"
        "  utoserver add-account --db FILE|URL --name NAME [--quota BYTES] [--upload-type 5|2]\n"
        "                  [--flow-ip HOST:PORT] [--flow-size N] [--flow-endtime ISO-TIME]\n"
        "                  [--ali-accessid X --ali-bucket X --ali-endpoint X --ali-imgdomain X\n"
        "                   --ali-videodomain X --ali-savepath X] [--product TYPE=COUNT ...] [--ad-open "
        "0|1]\n"
        "  utoserver set-password --db FILE|URL --name NAME\n"
        "  utoserver set-config --db FILE|URL --key KEY [--value1 V] [--value2 V] [--value3 V] [--value4 V]\n"
        "  utoserver make-key --key-file FILE (a new server key, in a file only you may read)\n"
        "  utoserver --help | --version\n"
        "--db takes an SQLite file or a postgresql:// URL (several instances may share one PostgreSQL\n"
        "database and storage folder); the database password comes from PGPASSWORD or ~/.pgpass.\n"
        "Passwords come from UTO_ACCOUNT_PASSWORD or standard input; the object-storage secret from\n"
        "UTO_OSS_SECRET. A bucket's credentials come from UTO_S3_ACCESS_KEY and UTO_S3_SECRET.\n",
        kDefaultListen);
}

}  // namespace utoserver

// Load check for the course server: N concurrent clients, each sending M mixed
// requests over one keep-alive connection. Prints throughput, latency
// percentiles and errors, and the same figures for a reference load (public
// downloads of a one-byte file) measured in the same run.
#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "benchutil.h"

namespace {

using bench::md5_hex;
using bench::node;
using bench::percentile;
using bench::write;
using Clock = std::chrono::steady_clock;
// The modulus that picks a request in mixed(), and the length of the names and of `by_kind`. A new
// kind needs a higher number here, a name at the same position and a case of its own.
constexpr int kKinds = 8;
const char* const kKindNames[kKinds] = {"tree",        "list",    "add node",  "add file",
                                        "content key", "configs", "list+tree", "account"};

// Used twice: each thread fills one for itself, and run() joins them into the total. `seconds` is
// set only in the total.
struct Result {
    std::vector<double> latencies_ms;
    // The same latencies by kind of request (the request's number modulo
    // kKinds), so that a high p99 shows which route it comes from.
    std::vector<std::vector<double>> by_kind;
    int errors = 0;
    double seconds = 0;
};

// Names the records of one run, so that a later run in the same database
// (after a warm-up) makes records of its own.
std::string g_prefix = "bench";

// Number -1 stands for the client's own course, the others for what request i makes: client 3 has
// the course "bench-3--1" and adds the node "bench-3-10".
std::string uid(int client, int i) {
    return g_prefix + "-" + std::to_string(client) + "-" + std::to_string(i);
}

// One mixed request; true when the server answered as expected.
bool mixed(httplib::Client& c, const httplib::Headers& h, int client, int i) {
    // Made for this client by the set-up step before the clock starts; the nodes and files added
    // below hang from it.
    const std::string course = uid(client, -1);
    Json::Value body;
    const char* path = nullptr;
    // The kinds take turns, so 200 requests per client are 25 of each. The course grows as the run
    // goes on, and the later list requests ask about a larger one.
    switch (i % kKinds) {
        case 0:
            path = "/api/course/tree";
            break;
        case 1:
            path = "/api/course/list";
            body["course_uuid"] = course;
            body["no_tree"] = true;
            break;
        case 2:
            path = "/api/course/add";
            body["courses"].append(node(uid(client, i), course, 9));
            break;
        case 3: {
            path = "/api/files/add";
            Json::Value f;
            f["uuid"] = uid(client, i) + "-f";
            f["course_uuid"] = course;
            f["name"] = "v.mp4";
            f["size"] = 1000;
            body["files"].append(f);
            break;
        }
        case 4:
            path = "/api/crypt_key";
            // Only numbers with i % 8 == 4 come here, so i % 16 is 4 or 12: each client asks for
            // two keys again and again, not for a new one each time.
            body["video_uuid"] = uid(client, i % 16);
            break;
        case 5:
            path = "/api/configs";
            body["keys"].append("utoencrypt_win_version");
            break;
        case 6:
            path = "/api/course/list";
            body["course_uuid"] = course;
            body["no_tree"] = false;
            break;
        default:
            path = "/api/account/check";
            body["busi_id"] = 1;
            break;
    }
    // An empty result means that no answer came; that counts as an error just like a status other
    // than 200.
    auto res = c.Post(path, h, write(body), "application/json");
    if (std::getenv("BENCH_DEBUG") && (!res || res->status != 200))
        std::fprintf(stderr, "%s -> %s\n", path,
                     res ? (std::to_string(res->status) + " " + res->body).c_str()
                         : httplib::to_string(res.error()).c_str());
    return res && res->status == 200;
}

// Prepares all clients one after another, then lets each send its requests from a thread of its
// own. `one` is called from several threads at once, `prepare` only from this one.
Result run(int clients, int requests, const std::function<bool(httplib::Client&, int, int)>& one,
           const std::function<bool(httplib::Client&, int)>& prepare, const std::string& host, int port) {
    Result total;
    std::vector<Result> parts(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<httplib::Client>> conns;
    // Set-up goes over a connection of its own: the measured connections all
    // open together at the start, as a burst of clients would.
    httplib::Client setup(host, port);
    for (int k = 0; k < clients; ++k) {
        conns.push_back(std::make_unique<httplib::Client>(host, port));
        conns.back()->set_keep_alive(true);
        conns.back()->set_tcp_nodelay(true);
        // A failed set-up is counted but does not stop the run; it adds an error without adding a
        // latency.
        if (!prepare(setup, k))
            ++total.errors;
    }
    // Taken after the set-up, so only the threads' work counts, including the opening of their
    // connections on the first request.
    const auto start = Clock::now();
    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([&, k] {
            // Each thread writes only to its own part, and `parts` has its full size already, so
            // no lock slows the measured loop.
            Result& r = parts[static_cast<size_t>(k)];
            r.by_kind.resize(kKinds);
            for (int i = 0; i < requests; ++i) {
                const auto t0 = Clock::now();
                if (!one(*conns[static_cast<size_t>(k)], k, i))
                    ++r.errors;
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                // Failed requests are stored too, so the number of latencies is clients times
                // requests whatever happens.
                r.latencies_ms.push_back(ms);
                r.by_kind[static_cast<size_t>(i % kKinds)].push_back(ms);
            }
        });
    }
    // The parts may be read only after this, and the captured references end with this function.
    for (auto& t : threads) t.join();
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total.by_kind.resize(kKinds);
    for (auto& p : parts) {
        total.errors += p.errors;
        total.latencies_ms.insert(total.latencies_ms.end(), p.latencies_ms.begin(), p.latencies_ms.end());
        for (size_t k = 0; k < p.by_kind.size(); ++k)
            total.by_kind[k].insert(total.by_kind[k].end(), p.by_kind[k].begin(), p.by_kind[k].end());
    }
    // print() and main() read percentiles straight from these vectors, so they leave here sorted.
    std::sort(total.latencies_ms.begin(), total.latencies_ms.end());
    for (auto& kind : total.by_kind) std::sort(kind.begin(), kind.end());
    return total;
}

void print(const char* label, const Result& r) {
    // The rate is over the whole run: 32 clients with 200 requests each in 4 seconds give 1600
    // requests per second.
    std::printf("%-10s %6zu requests  %8.1f req/s  p50 %7.2f ms  p99 %7.2f ms  errors %d\n", label,
                r.latencies_ms.size(), static_cast<double>(r.latencies_ms.size()) / r.seconds,
                percentile(r.latencies_ms, 0.50), percentile(r.latencies_ms, 0.99), r.errors);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: utoserver-bench HOST PORT ACCOUNT[,ACCOUNT...] [CLIENTS] [REQUESTS] [PREFIX]  "
                     "(password in "
                     "UTO_ACCOUNT_PASSWORD)\n");
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const int clients = argc > 4 ? std::atoi(argv[4]) : 32;
    const int requests = argc > 5 ? std::atoi(argv[5]) : 200;
    // Set before a thread exists; the client threads only read it through uid().
    if (argc > 6)
        g_prefix = argv[6];
    const char* password = std::getenv("UTO_ACCOUNT_PASSWORD");

    // ACCOUNT may name several accounts, "a,b,c": client k works in account k
    // mod their number, as several publishers would at once.
    std::vector<std::string> names;
    std::istringstream list(argv[3]);
    // "a,b" gives two names and no comma one; an empty argument gives none and is refused below.
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    if (names.empty()) {
        std::fprintf(stderr, "bench: no account named\n");
        return 2;
    }
    httplib::Client admin(host, port);
    std::vector<httplib::Headers> auths;
    int account = 0;
    // All accounts share the one password. The first sign-in that fails ends the program, since
    // that account's clients could do nothing but fail.
    for (const std::string& name : names) {
        Json::Value login;
        login["account"] = name;
        login["password"] = md5_hex(password ? password : "");
        auto res = admin.Post("/api/login", write(login), "application/json");
        Json::Value reply;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!res || res->status != 200 ||
            !reader->parse(res->body.data(), res->body.data() + res->body.size(), &reply, &errors)) {
            std::fprintf(stderr, "bench: sign-in of %s failed\n", name.c_str());
            return 1;
        }
        // Kept in the order of the names, which auth_of() relies on.
        auths.push_back({{"Authorization", "Bearer " + reply["data"]["result"]["token"].asString()}});
        // Only the first account's id is needed: the reference file is stored under it and
        // uploaded with that account's token.
        if (auths.size() == 1)
            account = reply["data"]["result"]["userInfo"]["id"].asInt();
    }
    const httplib::Headers& auth = auths.front();
    const auto auth_of = [&](int client) -> const httplib::Headers& {
        // With three accounts, clients 0, 3 and 6 work in the first one, 1 and 4 in the second.
        return auths[static_cast<size_t>(client) % auths.size()];
    };

    // Reference: public downloads of a one-byte file.
    const std::string tiny = "/images/" + std::to_string(account) + "-bench.bin";
    // A copy, so that the upload's headers do not go out with the later requests.
    httplib::Headers up = auth;
    up.emplace("Upload-Offset", "0");
    up.emplace("Upload-Length", "1");
    // The answer is not looked at here: if the file is not there, each reference download fails
    // its test and shows up as an error.
    admin.Patch(tiny.c_str(), up, "x", "application/offset+octet-stream");
    // Runs before the mixed load, with the same clients and requests, so both rates come from the
    // same machine and connection count. Comparing the body makes sure that the file itself came
    // back.
    const Result reference = run(
        clients, requests,
        [&](httplib::Client& c, int, int) {
            auto r = c.Get(tiny.c_str());
            return r && r->status == 200 && r->body == "x";
        },
        [](httplib::Client&, int) { return true; }, host, port);

    const Result load = run(
        clients, requests, [&](httplib::Client& c, int k, int i) { return mixed(c, auth_of(k), k, i); },
        [&](httplib::Client& c, int k) {
            Json::Value body;
            // The course that mixed() takes as uid(client, -1), placed at the top under "0" and
            // made with the same account as the client's later requests.
            body["course"] = node(uid(k, -1), "0", 8);
            auto r = c.Post("/api/course/add_ex", auth_of(k), write(body), "application/json");
            return r && r->status == 200;
        },
        host, port);

    std::printf("%d clients x %d requests in %zu account(s)\n", clients, requests, auths.size());
    print("reference", reference);
    print("mixed", load);
    // Shows which kind is behind a high overall p99; the latencies are already sorted by run().
    for (int k = 0; k < kKinds; ++k) {
        const auto& l = load.by_kind[static_cast<size_t>(k)];
        std::printf("  %-12s p50 %7.2f ms  p99 %7.2f ms\n", kKindNames[k], percentile(l, 0.50),
                    percentile(l, 0.99));
    }
    // Sets the result against the machine's own speed: 500 mixed requests per second against 2000
    // downloads give 0.250.
    std::printf("ratio mixed/reference throughput: %.3f\n",
                (static_cast<double>(load.latencies_ms.size()) / load.seconds) /
                    (static_cast<double>(reference.latencies_ms.size()) / reference.seconds));
    // Set-up failures are part of `errors`, so they give exit code 1 as well.
    return load.errors == 0 && reference.errors == 0 ? 0 : 1;
}

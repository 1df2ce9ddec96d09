// Load check for viewers' licences: VIEWERS simulated viewers of one publisher,
// each with a device key of its own, sign in, get a licence and renew it, over
// CLIENTS connections at once, with sign-ins among the renewals; then one
// request at a time, renewals against the publisher's catalogue read, for the
// time to answer and the server side's processor time of each.
#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "benchutil.h"

namespace {

using Clock = std::chrono::steady_clock;
// Setup and sign_in() both send the MD5 of this text, so the two must keep using the same
// constant.
const char* const kViewerPassword = "bench viewer";

// Filled step by step: setup sets the name, device key and id, sign_in() the token, licence() the
// licence number. In each of these phases one thread alone handles a given viewer; during the
// renewals the records are only read.
struct Viewer {
    std::string name;
    int64_t id = 0;
    std::string token;
    std::string device_key;  // Base64 of the public point
    int64_t licence = 0;
};

// Failed requests leave a time here too, so `errors` counts a part of `ms` and is not to be added
// to it.
struct Kind {
    std::vector<double> ms;
    int errors = 0;
};

std::string base64(const unsigned char* data, size_t size) {
    // EVP_EncodeBlock also writes a closing zero, hence the extra byte, which the resize cuts off
    // again. A 65-byte point needs 4 * 22 + 1 = 89 bytes and ends as 88 characters.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    out.resize(
        static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, int(size))));
    return out;
}

// A device's public key; its private half is not needed to renew.
std::string device_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    unsigned char point[65];
    size_t size = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size);
    // The point has been copied into the local array, so the key can go before the encoding.
    EVP_PKEY_free(key);
    return base64(point, size);
}

// The connection settings and requests shared by the phases. main() sets the public fields before
// it starts threads that use them, and they are only read from then on; the mutex guards the Kind
// records that timed() fills.
class Bench {
public:
    Bench(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

    // A POST on `client`; the reply's data when it succeeded.
    bool post(httplib::Client& client, const char* path, const Json::Value& body, const std::string& token,
              Json::Value* data = nullptr) {
        httplib::Headers headers;
        // Sign-ins pass an empty token and so go out without the header.
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        auto res = client.Post(path, headers, bench::write(body), "application/json");
        // `res` is empty when no answer came at all, so it is tested before the status.
        if (!res || res->status != 200) {
            if (std::getenv("BENCH_DEBUG"))
                std::fprintf(stderr, "%s -> %s\n", path, res ? res->body.c_str() : "no answer");
            return false;
        }
        Json::Value reply;
        if (!bench::parse(res->body, reply))
            return false;
        // Written only on success: a failed request leaves the caller's value as it was.
        if (data)
            *data = reply["data"];
        return true;
    }

    // The connection itself is opened by the first request, so that request's time includes it.
    // Without Nagle's delay small requests leave at once and the times show the server, not the
    // socket. An answer may take 60 seconds before it counts as failed.
    std::unique_ptr<httplib::Client> connect() {
        auto client = std::make_unique<httplib::Client>(m_host, m_port);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_read_timeout(60);
        return client;
    }

    // Runs `one(client, i)` for i in [0, count) over `clients` connections at once.
    void spread(int clients, int count, const std::function<void(httplib::Client&, int)>& one) {
        // Hands out the numbers, each to one thread only, so a slow connection simply takes fewer
        // of them. With 3 clients and a count of 10, the numbers 0 to 9 are served and each thread
        // stops at the first one that is 10 or more.
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < clients; ++k)
            threads.emplace_back([&] {
                auto client = connect();
                for (int i; (i = next++) < count;) one(*client, i);
            });
        // The threads use `next` and `one` by reference, so they must end before this returns. It
        // also makes each call a complete phase: the next one starts with all of this one's
        // results in place.
        for (auto& t : threads) t.join();
    }

    // The clock stops before the lock is taken, so waiting for other threads to store their times
    // is not measured.
    void timed(Kind& kind, const std::function<bool()>& request) {
        const auto t0 = Clock::now();
        const bool ok = request();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard<std::mutex> lock(m_mutex);
        kind.ms.push_back(ms);
        if (!ok)
            ++kind.errors;
    }

    bool sign_in(httplib::Client& client, Viewer& viewer) {
        Json::Value body, data;
        body["account"] = publisher_name;
        body["name"] = viewer.name;
        body["password"] = bench::md5_hex(kViewerPassword);
        if (!post(client, "/api/watch/login", body, {}, &data))
            return false;
        viewer.token = data["token"].asString();
        return true;
    }

    // Needs the token from sign_in(), and keeps the licence number that renew() sends back.
    bool licence(httplib::Client& client, Viewer& viewer) {
        Json::Value body, data;
        body["video_uuid"] = video;
        body["device_key"] = viewer.device_key;
        if (!post(client, "/api/watch/licence", body, viewer.token, &data))
            return false;
        viewer.licence = data["licence"]["id"].asInt64();
        return true;
    }

    // Changes nothing in the viewer, so several threads may renew for the same one at once.
    bool renew(httplib::Client& client, const Viewer& viewer) {
        Json::Value body;
        body["video_uuid"] = video;
        body["device_key"] = viewer.device_key;
        body["licence_id"] = Json::Int64(viewer.licence);
        body["seconds"] = 1;
        return post(client, "/api/watch/licence/renew", body, viewer.token);
    }

    // Sent with the publisher's token, not a viewer's: this is the read that renewals are compared
    // with.
    bool catalogue(httplib::Client& client) {
        return post(client, "/api/course/tree", Json::Value(), publisher);
    }

    std::string publisher_name;
    std::string publisher;  // token
    std::string video;

private:
    std::string m_host;
    int m_port;
    std::mutex m_mutex;
};

// Sorts a copy, since the times arrive in the order the threads finished. `seconds` is the length
// of the whole phase, so the rate is that of all connections together.
void print(const char* label, const Kind& kind, double seconds) {
    std::vector<double> sorted = kind.ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-9s %6zu requests  %8.1f req/s  p50 %7.2f ms  p99 %7.2f ms  errors %d\n", label,
                sorted.size(), seconds > 0 ? double(sorted.size()) / seconds : 0.0,
                bench::percentile(sorted, 0.5), bench::percentile(sorted, 0.99), kind.errors);
}

// Takes a copy, so sorting leaves the caller's order alone.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return bench::percentile(values, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: utoserver-bench-licence HOST PORT ACCOUNT [VIEWERS] [CLIENTS] [RENEWALS] [ONE-BY-ONE]"
            "  (password in UTO_ACCOUNT_PASSWORD; the account needs VIEWERS E点)\n");
        return 2;
    }
    Bench bench(argv[1], std::atoi(argv[2]));
    bench.publisher_name = argv[3];
    const int viewers_count = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int clients = argc > 5 ? std::atoi(argv[5]) : 32;
    const int renewals = argc > 6 ? std::atoi(argv[6]) : 20000;
    const int one_by_one = argc > 7 ? std::atoi(argv[7]) : 2000;
    const char* password = std::getenv("UTO_ACCOUNT_PASSWORD");

    auto admin = bench.connect();
    Json::Value login, data;
    login["account"] = bench.publisher_name;
    login["password"] = bench::md5_hex(password ? password : "");
    if (!bench.post(*admin, "/api/login", login, {}, &data)) {
        std::fprintf(stderr, "bench-licence: the publisher's sign-in failed\n");
        return 1;
    }
    bench.publisher = data["result"]["token"].asString();
    // One course with a chapter, a section and a video whose key exists.
    const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    // The clock's count makes the names differ from run to run, so a repeated run in the same
    // database makes records of its own.
    const std::string course = "c" + run, chapter = "h" + run, section = "s" + run;
    bench.video = "v" + run;
    Json::Value nodes;
    // The second argument names the parent: the course hangs from "0", the chapter from the
    // course, the section from the chapter.
    nodes["courses"].append(bench::node(course, "0", 8));
    nodes["courses"].append(bench::node(chapter, course, 9));
    nodes["courses"].append(bench::node(section, chapter, 10));
    Json::Value files, file, key;
    file["uuid"] = bench.video;
    file["course_uuid"] = section;
    file["name"] = "v.webm";
    file["size"] = 1000;
    files["files"].append(file);
    key["video_uuid"] = bench.video;
    // The order is needed: the file names the section made before it, and the key names the file's
    // video. The first failure stops the rest.
    if (!bench.post(*admin, "/api/course/add", nodes, bench.publisher) ||
        !bench.post(*admin, "/api/files/add", files, bench.publisher) ||
        !bench.post(*admin, "/api/crypt_key", key, bench.publisher)) {
        std::fprintf(stderr, "bench-licence: cannot make the course\n");
        return 1;
    }

    // Given its full size before the threads start and never resized, so each thread can write its
    // own element without a lock.
    std::vector<Viewer> viewers(static_cast<size_t>(viewers_count));
    std::atomic<int> failed_setup{0};
    bench.spread(clients, viewers_count, [&](httplib::Client& client, int i) {
        Viewer& viewer = viewers[static_cast<size_t>(i)];
        viewer.name = "v" + std::to_string(i) + "-" + run;
        viewer.device_key = device_key();
        Json::Value add, added, grant;
        add["name"] = viewer.name;
        add["password"] = bench::md5_hex(kViewerPassword);
        if (!bench.post(client, "/api/viewers/add", add, bench.publisher, &added)) {
            ++failed_setup;
            return;
        }
        viewer.id = added["viewer_id"].asInt64();
        grant["viewer_id"] = Json::Int64(viewer.id);
        // The grant is for the course at the top, while the licences asked for later are for the
        // video three levels below it.
        grant["node_uuid"] = course;
        // One day from now, 86400 seconds, so that grants do not run out during the measurement.
        grant["expires_at"] = Json::Int64(std::time(nullptr) + 86400);
        if (!bench.post(client, "/api/viewers/grant", grant, bench.publisher))
            ++failed_setup;
    });
    // Stops here because viewers without an account or grant would fail in the later phases, and
    // the figures would show errors instead of load.
    if (failed_setup > 0) {
        std::fprintf(stderr, "bench-licence: %d viewers could not be made (E点 enough?)\n",
                     failed_setup.load());
        return 1;
    }

    // Every viewer signs in and gets a licence.
    Kind sign_ins, licences, renewed, signed_again;
    auto t0 = Clock::now();
    bench.spread(clients, viewers_count, [&](httplib::Client& client, int i) {
        bench.timed(sign_ins, [&] { return bench.sign_in(client, viewers[static_cast<size_t>(i)]); });
    });
    const double sign_in_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Starts only after the last sign-in has ended, since each licence request carries the token
    // its viewer got there.
    t0 = Clock::now();
    bench.spread(clients, viewers_count, [&](httplib::Client& client, int i) {
        bench.timed(licences, [&] { return bench.licence(client, viewers[static_cast<size_t>(i)]); });
    });
    const double licence_seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    // Renewals of all the viewers' licences in turn; one request in 50 is a
    // sign-in of a viewer, who keeps playing on the licence it has.
    t0 = Clock::now();
    // `renewals` counts the sign-ins mixed in as well: 20000 requests are 19600 renewals and 400
    // sign-ins. The modulo starts again at the first viewer when all have had a turn.
    bench.spread(clients, renewals, [&](httplib::Client& client, int i) {
        Viewer& viewer = viewers[static_cast<size_t>(i % viewers_count)];
        if (i % 50 == 49) {
            // A copy takes the new token. Writing it into the shared record could collide with
            // another thread that is renewing for the same viewer.
            Viewer again = viewer;
            bench.timed(signed_again, [&] { return bench.sign_in(client, again); });
        } else {
            bench.timed(renewed, [&] { return bench.renew(client, viewer); });
        }
    });
    const double renew_seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    std::printf("%d viewers, %d clients, %d requests while renewing\n", viewers_count, clients, renewals);
    print("sign-in", sign_ins, sign_in_seconds);
    print("licence", licences, licence_seconds);
    print("renewal", renewed, renew_seconds);
    // Uses the same seconds as the renewals because both ran in the same phase; the two rates add
    // up to the phase's total.
    print("+sign-in", signed_again, renew_seconds);

    // One request at a time, in blocks of each kind taken in turn, each block's
    // processor time of the server side (instances and database) read around it.
    std::vector<double> renew_ms, read_ms;
    int64_t renew_ns = 0, read_ns = 0;
    int errors = 0;
    // Short blocks in turn spread slow changes of the machine's load over both kinds, while each
    // block is long enough for one reading of processor time to cover 50 requests.
    const int block = 50;
    auto one = bench.connect();
    // Rounds up to whole blocks: 120 gives three rounds, 150 requests of each kind.
    for (int done = 0; done < one_by_one; done += block) {
        for (int kind = 0; kind < 2; ++kind) {
            // Read outside the inner loop, so reading it never falls within a request's measured
            // time.
            const int64_t before = bench::server_side_ns();
            for (int i = 0; i < block; ++i) {
                const Viewer& viewer = viewers[static_cast<size_t>((done + i) % viewers_count)];
                const auto start = Clock::now();
                const bool ok = kind == 0 ? bench.renew(*one, viewer) : bench.catalogue(*one);
                (kind == 0 ? renew_ms : read_ms)
                    .push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                errors += ok ? 0 : 1;
            }
            (kind == 0 ? renew_ns : read_ns) += bench::server_side_ns() - before;
        }
    }
    // Nanoseconds to milliseconds, then per request: 100000000 ns over 50 requests is 2 ms each.
    const double renew_cpu = double(renew_ns) / 1e6 / double(renew_ms.size());
    const double read_cpu = double(read_ns) / 1e6 / double(read_ms.size());
    std::printf(
        "one at a time (%zu each): renewal p50 %.3f ms, catalogue read p50 %.3f ms, ratio %.2f; errors %d\n",
        renew_ms.size(), median(renew_ms), median(read_ms), median(renew_ms) / median(read_ms), errors);
    // Without a positive sum on both sides the ratio means nothing or divides by zero, so the line
    // is left out.
    if (renew_ns > 0 && read_ns > 0)
        std::printf("server-side processor time: renewal %.3f ms, catalogue read %.3f ms, ratio %.2f\n",
                    renew_cpu, read_cpu, renew_cpu / read_cpu);
    // One failed request in a measured phase is enough for exit code 1, so a script can tell a run
    // with errors by it.
    const int all_errors = sign_ins.errors + licences.errors + renewed.errors + signed_again.errors + errors;
    return all_errors == 0 ? 0 : 1;
}

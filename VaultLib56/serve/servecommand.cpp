#include "servecommand.h"

#include "previewserver.h"
#include "processwatch.h"
#include "remotesource.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace uto::serve {

namespace {

// Cached original bytes, whatever the segment size; the replies read ahead into it.
constexpr size_t kCacheBytes = 8u << 20;
// Segments decrypted at the same time.
constexpr int kParallel = 4;
// After a stop, replies still running get this long before the process ends.
constexpr int kStopGraceMs = 2000;

bool is_address(const std::string& source) {
    std::string head = source.substr(0, 8);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.compare(0, 7, "http://") == 0 || head == "https://";
}

std::unique_ptr<vault::ByteSource> open_source(const std::string& source, std::string& error) {
    if (is_address(source)) {
        auto remote = std::make_unique<RemoteSource>(source);
        return remote->open(error) ? std::move(remote) : nullptr;
    }
    auto file = std::make_unique<vault::FileSource>();
    return file->open(source, error) ? std::move(file) : nullptr;
}

}  // namespace

void prepare_serve() {
    ProcessWatch::block_signals();
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

int run_serve(ServeOptions options, std::ostream& out, std::ostream& err) {
    std::mutex log_mutex;
    const Log log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        err << "utovault: serve: " << line << std::endl;
    };
    const ProcessWatch watch(options.parent_pid);
    vault::SegmentStore store(kCacheBytes, kParallel);
    std::string error;
    auto source = open_source(options.source, error);
    const bool opened = source && store.open(std::move(source), options.key, error);
    OPENSSL_cleanse(&options.key[0], options.key.size());
    if (!opened) {
        log(error);
        return 1;
    }
    PreviewServer server(store, served_name(store.header().metadata, options.source), log);
    if (!server.bind(error)) {
        log(error);
        return 1;
    }
    out << server.address() << std::endl;
    log("answering on 127.0.0.1:" + std::to_string(server.port()) + " until stopped");

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        std::string reason;
        while (!finished && (reason = watch.wait(200)).empty()) {
        }
        if (finished)
            return;
        log("stopping: " + reason);
        // Repeated: a stop that comes before the server listens is not seen.
        for (int waited = 0; !finished && waited < kStopGraceMs; waited += 100) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!finished) {
            // A reply blocked on a player that stopped reading; nothing is on
            // the disk to tidy up.
            log("stopped");
            std::_Exit(0);
        }
    });
    const bool ran = server.run();
    finished = true;
    watcher.join();
    log("stopped");
    return ran ? 0 : 1;
}

}  // namespace uto::serve

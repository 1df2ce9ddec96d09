#include "previewserver.h"

#include "byterange.h"
#include "vaultdigest.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace uto::serve {

namespace {

constexpr size_t kTokenBytes = 16;
// Connections answered at once; each holds one segment besides the cache, so
// files of unusually large segments get fewer.
constexpr size_t kMaxThreads = 8;
constexpr size_t kMinThreads = 2;
constexpr uint64_t kReplyBytes = 64u << 20;
// Original bytes a reply has read and opened ahead of the segment it is sending,
// whatever the segment size, so that a player is not kept waiting at segment ends.
constexpr uint64_t kReadAheadBytes = 1u << 20;
// A player that paused keeps its connection open without reading; after this
// the reply ends and the player asks again when it goes on.
constexpr time_t kWriteTimeoutSeconds = 60;

std::string random_token() {
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return vault::hex_of(bytes, sizeof bytes);
}

void not_found(httplib::Response& response) {
    response.status = 404;
    response.set_content("not found\n", "text/plain; charset=utf-8");
}

}  // namespace

struct PreviewServer::Reply {
    uint64_t first = 0;  // original offset of the reply's first byte
    uint64_t last = 0;   // and of its last
    uint64_t index = 0;  // segment held in `plain`
    uint64_t asked = 0;  // segments before this one were asked for ahead
    vault::SegmentStore::Plain plain;
};

PreviewServer::PreviewServer(vault::SegmentStore& store, ServedName name, Log log)
    : m_store(store),
      m_ahead((kReadAheadBytes + store.header().segment_size - 1) / store.header().segment_size),
      m_name(std::move(name)),
      m_log(std::move(log)),
      m_server(std::make_unique<httplib::Server>()) {
    const size_t threads = static_cast<size_t>(
        std::clamp<uint64_t>(kReplyBytes / store.header().segment_size, kMinThreads, kMaxThreads));
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Nothing shared: the library's default would let another program of this
    // user bind the same port beside it.
    m_server->set_socket_options([](socket_t) {});
    m_server->set_write_timeout(kWriteTimeoutSeconds, 0);
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        answer(request, response);
    });
}

PreviewServer::~PreviewServer() = default;

bool PreviewServer::bind(std::string& error) {
    m_token = random_token();
    if (m_token.empty()) {
        error = "the system gave no random bytes for the address";
        return false;
    }
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        error = "cannot listen on 127.0.0.1";
        return false;
    }
    return true;
}

std::string PreviewServer::address() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + m_token + "/" + m_name.name;
}

bool PreviewServer::run() {
    return m_server->listen_after_bind();
}

void PreviewServer::stop() {
    m_server->stop();
}

bool PreviewServer::is_our_path(const std::string& path) const {
    const std::string expected = "/" + m_token + "/" + m_name.name;
    return !m_token.empty() && path.size() == expected.size() &&
           CRYPTO_memcmp(path.data(), expected.data(), expected.size()) == 0;
}

void PreviewServer::answer(const httplib::Request& request, httplib::Response& response) {
    // The decrypted content is not to be kept in any cache on the disk.
    response.set_header("Cache-Control", "no-store");
    if (!is_our_path(request.path))
        return not_found(response);
    const vault::Header& header = m_store.header();
    const uint64_t size = header.plain_size;
    const ByteRange range = parse_range(request.get_header_value("Range"), size);
    // The range is answered here; the library must not apply it a second time.
    const_cast<httplib::Request&>(request).ranges.clear();
    if (range.kind == ByteRange::Unsatisfiable) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    const uint64_t first = range.kind == ByteRange::Part ? range.first : 0;
    const uint64_t count = range.kind == ByteRange::Part ? range.last - range.first + 1 : size;
    auto reply = std::make_shared<Reply>();
    reply->first = first;
    reply->last = first + count - 1;
    // The first segment comes before the status line, so that a file that
    // cannot be read at all gets an error answer instead of a broken one.
    if (request.method != "HEAD" && count > 0) {
        std::string why;
        reply->index = first / header.segment_size;
        if (!m_store.segment(reply->index, reply->plain, why)) {
            m_log(why);
            response.status = 500;
            response.set_content(why + "\n", "text/plain; charset=utf-8");
            return;
        }
    }
    response.status = range.kind == ByteRange::Part ? 206 : 200;
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Part)
        response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" + std::to_string(size));
    if (count == 0) {  // an empty original
        response.set_content("", m_name.content_type.c_str());
        return;
    }
    response.set_content_provider(static_cast<size_t>(count), m_name.content_type.c_str(),
                                  [this, reply](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return send(*reply, offset, length, sink);
                                  });
}

bool PreviewServer::send(Reply& reply, size_t offset, size_t length, httplib::DataSink& sink) {
    const uint64_t segment_size = m_store.header().segment_size;
    const uint64_t pos = reply.first + offset;
    const uint64_t index = pos / segment_size;
    if (!reply.plain || index != reply.index) {
        std::string why;
        reply.plain.reset();
        if (!m_store.segment(index, reply.plain, why)) {
            m_log(why);
            return false;
        }
        reply.index = index;
    }
    // The next segments are read and opened while this one goes out; each is asked for once.
    const uint64_t until = std::min(reply.last / segment_size, index + m_ahead);
    for (uint64_t next = std::max(reply.asked, index + 1); next <= until; ++next) m_store.prefetch(next);
    reply.asked = std::max(reply.asked, until + 1);
    const uint64_t from = pos - index * segment_size;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, reply.plain->size() - from));
    if (take == 0)  // never loop on nothing
        return false;
    return sink.write(reinterpret_cast<const char*>(reply.plain->data() + from), take);
}

}  // namespace uto::serve

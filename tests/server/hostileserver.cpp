/*
 * Builds broken or oversized replies and serves them from an HTTP server that runs on a thread of
 * its own. The POST handler copies the reply chosen for the path, then sends its text or, when its
 * size is not zero, a generated body that goes out with a length, in chunks or deflated. The
 * generated bodies sit in static caches shared by all servers of the process. The mutex guards the
 * reply table, which the test and the handlers both use.
 */
#include "hostileserver.h"

#include <httplib.h>
#include <QByteArray>

namespace {

// 52,428,800 bytes, well past the 16 MiB named in the expected message.
const size_t kHugeBytes = size_t(50) << 20;

// A depth of 3 with "[" and "]" gives "[[[]]]". Memory is reserved once for the full length.
std::string nested(size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()));
    for (size_t i = 0; i < depth; ++i) text += open;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// A valid envelope whose one text member fills the body up to `size` bytes;
// made once per size, since every request kind gets it.
std::shared_ptr<const std::string> padded(size_t size) {
    // The lock covers both lookup and building, so handlers that ask for one size at the same time
    // share a single copy.
    static std::mutex mutex;
    static std::map<size_t, std::shared_ptr<const std::string>> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto& text = made[size];
    if (!text) {
        // The size must be at least the 32 bytes of head and tail, because the subtraction is
        // unsigned. A size of 100 gives 29 + 68 + 3 bytes.
        const std::string head = R"({"code": 0, "data": {"pad": ")", tail = "\"}}";
        text =
            std::make_shared<std::string>(head + std::string(size - head.size() - tail.size(), 'a') + tail);
    }
    return text;
}

// The zlib stream (what HTTP calls deflate) of `content`, made once.
std::shared_ptr<const QByteArray> deflated(const std::shared_ptr<const std::string>& content) {
    static std::mutex mutex;
    // The key is the address of the text, not its contents. This works because padded() keeps its
    // strings in a static map, so an address is not reused for another text.
    static std::map<const std::string*, std::shared_ptr<const QByteArray>> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto& zlib = made[content.get()];
    if (!zlib)  // qCompress puts the length in front of the zlib stream
        zlib = std::make_shared<QByteArray>(
            qCompress(reinterpret_cast<const uchar*>(content->data()), static_cast<int>(content->size()), 1)
                .mid(4));
    return zlib;
}

// Leaves the size at 0, which tells the handler to send the text as it is, even when it is empty.
HostileReply body(std::string text, int status = 200) {
    HostileReply reply;
    reply.status = status;
    reply.body = std::move(text);
    return reply;
}

// Only describes the body; its bytes are made when the first request for it arrives.
HostileReply huge(bool chunked, bool compressed) {
    HostileReply reply;
    reply.size = kHugeBytes;
    reply.chunked = chunked;
    reply.compressed = compressed;
    return reply;
}

}  // namespace

// The data is pasted in unchecked, so bad bytes and deep nesting reach the client unchanged.
std::string envelope(const std::string& data_json) {
    return R"({"code": 0, "msg": "", "data": )" + data_json + "}";
}

QList<HostileCase> hostile_cases() {
    // The first text closes its bracket right after "HTTP 200" and the second goes on with a
    // comma. Neither is a part of the other, so a search for one cannot match the other.
    const QString unreadable = "服务器返回了无法识别的回复（HTTP 200）";
    const QString too_large = "服务器返回了无法识别的回复（HTTP 200，超过 16 MiB）";
    // Among the codes below, 18446744073709551615 is 2^64 - 1 and 1e19 is also above 2^63 - 1, so
    // neither fits a signed 64-bit integer.
    return {
        {"arrays nested 200,000 deep", body(nested(200000, "[", "]")), unreadable},
        {"objects nested 200,000 deep", body(nested(200000, R"({"a":)", "}")), unreadable},
        {"nested deep inside the data", body(envelope(nested(100000, "[", "]"))), unreadable},
        {"50 MiB with its length", huge(false, false), too_large},
        {"50 MiB in chunks", huge(true, false), too_large},
        {"50 MiB compressed to little", huge(false, true), too_large},
        {"bytes that are not UTF-8", body(envelope("{\"name\": \"\xff\xfe\"}")), unreadable},
        {"overlong UTF-8", body(envelope("{\"name\": \"\xc0\xaf\"}")), unreadable},
        {"UTF-16 half in UTF-8", body(envelope("{\"name\": \"\xed\xa0\x80\"}")), unreadable},
        {"cut in the middle of a character", body(envelope("{\"name\": \"\xe4\xb8\"}")), unreadable},
        {"code as text", body(R"({"code": "0", "data": {}})"), unreadable},
        {"code past 64 bits", body(R"({"code": 18446744073709551615, "data": {}})"),
         "服务器错误（HTTP 200）"},
        {"code as a huge real", body(R"({"code": 1e19, "data": {}})"), "服务器错误（HTTP 200）"},
        {"message as an object", body(R"({"code": 3, "msg": {"a": 1}})"), "服务器错误（HTTP 200）"},
        {"data as an array", body(R"({"code": 0, "data": [1, 2]})"), "服务器回复缺少数据"},
        {"empty body", body(""), unreadable},
    };
}

HostileServer::HostileServer() : server(std::make_unique<httplib::Server>()) {
    server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        // A copy, so the mutex is free again before the body is sent and the test can change
        // replies meanwhile.
        const HostileReply reply = reply_for(request.path);
        response.status = reply.status;
        if (reply.size == 0) {
            response.set_content(reply.body, "application/json");
            return;
        }
        // Not a type the server compresses by itself: the test decides.
        const char* type = "application/octet-stream";
        const std::shared_ptr<const std::string> content = padded(reply.size);
        if (reply.compressed) {
            const std::shared_ptr<const QByteArray> zlib = deflated(content);
            response.set_header("Content-Encoding", "deflate");
            response.set_content(zlib->constData(), static_cast<size_t>(zlib->size()), type);
        } else {
            // Written piece by piece from the one copy; a client that hangs up ends it.
            auto provide = [content](size_t offset, httplib::DataSink& sink) {
                // At most 1 MiB per call, so 50 MiB takes 50 calls. The captured pointer keeps the
                // text alive after the handler has returned.
                const size_t n = std::min<size_t>(1 << 20, content->size() - offset);
                if (!sink.write(content->data() + offset, n))
                    return false;
                // A chunked body has no length to end it, so done() must mark the end. It is
                // tested first because calling an empty std::function throws.
                if (offset + n == content->size() && sink.done)
                    sink.done();
                return true;
            };
            if (reply.chunked)
                response.set_chunked_content_provider(type, provide);
            else
                response.set_content_provider(content->size(), type,
                                              [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                                  // The length argument can be ignored, since
                                                  // provide() works out from the offset how much is
                                                  // left.
                                                  return provide(offset, sink);
                                              });
        }
    });
    // Binding happens before the thread starts, so base_url() has the real port as soon as the
    // constructor returns.
    port = server->bind_to_any_port("127.0.0.1");
    loop = std::thread([this] { server->listen_after_bind(); });
}

HostileServer::~HostileServer() {
    // stop() makes listen_after_bind() return; without it join() would wait forever. The join must
    // finish before the members used by the handler are destroyed.
    server->stop();
    loop.join();
}

void HostileServer::answer(const std::string& path, HostileReply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    replies[path] = std::move(reply);
}

HostileReply HostileServer::reply_for(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = replies.find(path);
    // With no reply set for "", operator[] inserts a default one: status 200 and an empty body.
    // That insertion changes the map, so it too needs the lock.
    return found != replies.end() ? found->second : replies[""];
}

QString HostileServer::base_url() const {
    return QString("http://127.0.0.1:%1").arg(port);
}

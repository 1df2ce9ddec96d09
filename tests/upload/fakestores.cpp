/*
 * Runs the servers that upload tests talk to, each on its own thread and on a loopback port the
 * system picks during construction. Two of them answer through httplib handlers that take the
 * object's lock, since requests can run in parallel while a test reads the counters. In the
 * storage, put() fills the parts, post() joins them by setting a flag, and head() then serves the
 * object under the ETag that joined_etag() works out. The last one speaks HTTP over a plain
 * socket, because httplib would read the whole body before calling such a handler.
 */
#include "fakestores.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <QCryptographicHash>

namespace {

// Binds before the thread starts, so the port is known on return, and waits until the server runs,
// so that a destructor's stop() finds a loop to end.
void start(httplib::Server& server, std::thread& thread, int& port) {
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
}

}  // namespace

FlakyStorage::FlakyStorage(Mode mode) : m_mode(mode) {
    m_server.Put("/vod/.*", [this](const httplib::Request& req, httplib::Response& res) { put(req, res); });
    m_server.Post("/vod/.*", [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
    // httplib passes HEAD requests to Get handlers too, so this answers both. It takes the lock
    // because head() reads the parts and the joined flag without locking.
    m_server.Get("/vod/.*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back({req.method, req.target, req.body, req.headers});
        head(res);
    });
    // An abort is only counted and recorded; the parts and the joined flag stay as they are.
    m_server.Delete("/vod/.*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back({req.method, req.target, req.body, req.headers});
        ++aborts;
        res.status = 204;
    });
    start(m_server, m_thread, m_port);
}

FlakyStorage::~FlakyStorage() {
    m_server.stop();
    m_thread.join();
}

// The map runs by ascending part number, so parts that arrive as 2, 1, 3 still join in order.
std::string FlakyStorage::joined() const {
    std::string all;
    for (const auto& part : parts) all += part.second;
    return all;
}

void FlakyStorage::put(const httplib::Request& req, httplib::Response& res) {
    // A request without partNumber is filed as part 0. Hashing comes before the lock, so parallel
    // parts do not wait for each other's digest.
    const int part = req.has_param("partNumber") ? std::stoi(req.get_param_value("partNumber")) : 0;
    const QByteArray body = QByteArray::fromStdString(req.body);
    const QByteArray md5 = QCryptographicHash::hash(body, QCryptographicHash::Md5);
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back({req.method, req.target, req.body, req.headers});
    // Adds 1 when the header differs or is absent. The answer does not depend on it, so a test has
    // to look at the counter.
    md5_mismatches += req.get_header_value("Content-MD5") != md5.toBase64().toStdString();
    const int attempt = ++attempts[part];
    // Attempts count from 1 for each part. Flaky refuses the first PUT of part 2 with 503 and
    // takes its second; PartBroken answers part 3 with 503, then with 500 every time after. A
    // refused body is not stored.
    if ((m_mode == Mode::Flaky && attempt == 1) || (m_mode == Mode::PartBroken && part == 3)) {
        res.status = attempt == 1 ? 503 : 500;
        res.set_content("<Error><Code>InternalError</Code></Error>", "application/xml");
        return;
    }
    parts[part] = req.body;
    // Stores name a part by its MD5, which the multipart ETag is made of.
    res.set_header("ETag", "\"" + md5.toHex().toStdString() + "\"");
    res.status = 200;
}

void FlakyStorage::post(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back({req.method, req.target, req.body, req.headers});
    if (req.has_param("uploads")) {
        res.set_content(
            "<InitiateMultipartUploadResult><UploadId>u1</UploadId></InitiateMultipartUploadResult>",
            "application/xml");
        return;
    }
    completion = req.body;
    ++completions;
    const bool lost = m_mode == Mode::CompletionLost || m_mode == Mode::CompletionLostOther;
    // In the lost modes the first completion sets m_joined but answers 500. A repeat finds the
    // flag set and gets 404, while a HEAD now finds the object.
    if (lost && m_joined) {
        res.status = 404;
        res.set_content("<Error><Code>NoSuchUpload</Code></Error>", "application/xml");
        return;
    }
    // A completion can fail after the status line went out as 200; one that
    // errs joins nothing.
    m_joined = m_mode != Mode::CompletionError;
    // The answer names the joined object's ETag, its quotes as entities, as S3's does.
    const std::string named =
        m_mode == Mode::JoinedUnnamed ? "" : "&quot;" + joined_etag().toStdString() + "&quot;";
    // CompletionError leaves the status unset, which httplib sends as 200, so only the body tells
    // of the failure.
    res.set_content(
        m_mode == Mode::CompletionError || lost
            ? "<Error><Code>InternalError</Code></Error>"
            : "<CompleteMultipartUploadResult><ETag>" + named + "</ETag></CompleteMultipartUploadResult>",
        "application/xml");
    if (lost)
        res.status = 500;
}

QByteArray FlakyStorage::joined_etag() const {
    // The multipart ETag: MD5 over the parts' MD5s, "-", the part count.
    QByteArray digests;
    // Digests go in as 16 raw bytes each, not as hex: two parts make 32 bytes to hash, and the
    // result ends in "-2".
    for (const auto& part : parts)
        digests += QCryptographicHash::hash(QByteArray::fromStdString(part.second), QCryptographicHash::Md5);
    // The extra bytes change the hash but neither the part count nor joined(), so the other object
    // shows by its ETag alone.
    if (m_mode == Mode::CompletionLostOther || m_mode == Mode::JoinedOther)
        digests += "another object";
    return QCryptographicHash::hash(digests, QCryptographicHash::Md5).toHex() + "-" +
           QByteArray::number(static_cast<int>(parts.size()));
}

void FlakyStorage::head(httplib::Response& res) {
    ++heads;
    if (!m_joined) {
        res.status = 404;
        return;
    }
    res.status = 200;
    res.set_header("ETag", "\"" + joined_etag().toStdString() + "\"");
    res.set_content(joined(), "application/octet-stream");
}

FlakyFlowServer::FlakyFlowServer(FlowMode mode) : m_mode(mode) {
    m_server.Get("/upload/.*", [this](const httplib::Request&, httplib::Response& res) { head(res); });
    m_server.Patch("/upload/.*",
                   [this](const httplib::Request& req, httplib::Response& res) { patch(req, res); });
    start(m_server, m_thread, m_port);
}

FlakyFlowServer::~FlakyFlowServer() {
    m_server.stop();
    m_thread.join();
}

void FlakyFlowServer::head(httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    ++heads;
    if (m_mode == FlowMode::HeadUnavailable) {
        res.status = 503;
        return;
    }
    res.status = 200;
    res.set_header("Upload-Offset", std::to_string(stored.size()));
    if (!m_length.empty())
        res.set_header("Upload-Length", m_length);
    if (!m_metadata.empty())
        res.set_header("Upload-Metadata", m_metadata);
}

void FlakyFlowServer::patch(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    ++patches;
    if (m_mode == FlowMode::PatchUnavailable) {
        res.status = 503;
        return;
    }
    // Offsets are compared as text, so a missing header is refused even at offset 0. The 409
    // carries the offset at which the client can resume.
    if (req.get_header_value("Upload-Offset") != std::to_string(stored.size())) {
        res.status = 409;
        res.set_header("Upload-Offset", std::to_string(stored.size()));
        return;
    }
    // Taken only from a PATCH that passed the offset check, and kept once a length is set.
    if (m_length.empty()) {
        m_length = req.get_header_value("Upload-Length");
        m_metadata = req.get_header_value("Upload-Metadata");
    }
    // Keeps the start of the body and says so, as a server that stops reading early may.
    stored += m_mode == FlowMode::KeepsPart ? req.body.substr(0, kept_per_patch) : req.body;
    // The offset is the new total, not this request's share. With KeepsPart, 250000 bytes resumed
    // from each answer give 102400, 204800 and 250000.
    res.status = 204;
    res.set_header("Upload-Offset", std::to_string(stored.size()));
}

StorageGoneServer::StorageGoneServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    // The bind asked for port 0, so the real port is known only from getsockname().
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

// The listener is closed after the join, so serve() never polls a closed descriptor.
StorageGoneServer::~StorageGoneServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void StorageGoneServer::serve() {
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms limit lets the loop notice m_stop when no client comes.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string head;
        char buffer[4096];
        // A read may bring the start of the body along with the headers; it is ignored.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<size_t>(got));
        }
        std::string reply;
        if (head.rfind("HEAD ", 0) == 0) {
            reply = "HTTP/1.1 200 OK\r\nUpload-Offset: 0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            // Content-Length must match the text: "storage unavailable" is 19 bytes.
            ++patches;
            reply =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
                "Connection: close\r\n\r\nstorage unavailable";
        }
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Gone without reading the rest, as a server that will not take the body.
        ::close(client);
    }
}

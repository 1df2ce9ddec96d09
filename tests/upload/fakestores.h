#pragma once
// Small stand-ins for an object storage and for the bandwidth server, on free
// loopback ports, that fail on purpose and record what they were sent.
#include <httplib.h>
#include <QByteArray>
#include <map>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class Mode {
    Healthy,
    Flaky,                // every PUT fails once
    PartBroken,           // part 3 always fails
    CompletionError,      // every completion fails after its 200 status line
    CompletionLost,       // the first completion joins the parts but fails; later ones find no upload
    CompletionLostOther,  // as CompletionLost, but another object of the same size is stored
    JoinedUnnamed,        // the completion's answer names no ETag (as radosgw's)
    JoinedOther           // the completion's answer names, and the store holds, another object
};

// Answers like an object storage (bucket "vod", path style) and records what it was sent.
class FlakyStorage {
public:
    struct Request {
        std::string method, target, body;
        httplib::Headers headers;
    };

    explicit FlakyStorage(Mode mode);
    ~FlakyStorage();
    int port() const { return m_port; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::mutex lock;
    std::map<int, int> attempts;       // part number (0: single PUT) -> requests
    std::map<int, std::string> parts;  // accepted bodies
    int md5_mismatches = 0;
    int aborts = 0;
    int completions = 0;
    int heads = 0;
    std::string completion;
    std::vector<Request> requests;

private:
    void put(const httplib::Request& req, httplib::Response& res);
    void post(const httplib::Request& req, httplib::Response& res);
    void head(httplib::Response& res);
    std::string joined() const;
    // The ETag of the joined parts (of another object in CompletionLostOther).
    QByteArray joined_etag() const;

    Mode m_mode;
    bool m_joined = false;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

enum class FlowMode {
    Healthy,
    KeepsPart,         // each PATCH keeps at most kept_per_patch bytes
    PatchUnavailable,  // every PATCH answers 503
    HeadUnavailable    // every HEAD answers 503
};

// A bandwidth server whose storage is gone: HEAD answers, every PATCH is
// answered 503 with the server's reason at once, before its body is read, and
// its connection closed, so that the client's sending breaks off.
class StorageGoneServer {
public:
    StorageGoneServer();
    ~StorageGoneServer();
    int port() const { return m_port; }
    std::string url(const std::string& key) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/upload/" + key;
    }
    std::atomic<int> patches{0};

private:
    void serve();

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Answers like the bandwidth server (HEAD tells the offset, PATCH appends) with one fault.
class FlakyFlowServer {
public:
    static constexpr int kept_per_patch = 100 * 1024;

    explicit FlakyFlowServer(FlowMode mode);
    ~FlakyFlowServer();
    int port() const { return m_port; }
    std::string url(const std::string& key) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/upload/" + key;
    }

    std::mutex lock;
    int heads = 0;
    int patches = 0;
    std::string stored;

private:
    void head(httplib::Response& res);
    void patch(const httplib::Request& req, httplib::Response& res);

    FlowMode m_mode;
    std::string m_length;    // Upload-Length of the first PATCH
    std::string m_metadata;  // Upload-Metadata of the first PATCH
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

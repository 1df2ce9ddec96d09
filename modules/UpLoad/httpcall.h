#pragma once
// One blocking HTTP exchange over libcurl, with the request body streamed from
// memory or from a byte range of an open file. Used from the module's worker
// threads; every call owns its own handle.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace upload {

struct HttpReply {
    bool transferred = false;  // false: no complete HTTP reply (network failure, abort)
    bool aborted = false;      // the abort check asked to stop
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // at most a small cap, enough for XML errors
    std::string error;                           // libcurl's text when not transferred
    // When not transferred: the status of an answer that came before the
    // exchange broke off (a server that refused a body it did not read); 0: none.
    long answered = 0;
    // The body could not be read from the local file: the errno value, 0 for a
    // file that ended early, -1 when the file was read as it should.
    int read_errno = -1;
    bool timed_out = false;

    std::string header(const std::string& lower_name) const;
};

class HttpCall {
public:
    HttpCall(std::string method, std::string url);

    void add_header(const std::string& line);
    void set_body(std::string data);
    // Streams `length` bytes of `fd` from `offset` (pread: safe to share the descriptor).
    void set_file_body(int fd, int64_t offset, int64_t length);
    // Streams `length` bytes that `source` copies into the buffer it is given:
    // their count, or 0 or less when it has no more (the call then ends as a
    // short read, read_errno 0).
    void set_source_body(int64_t length, std::function<int64_t(char* buffer, size_t capacity)> source);
    // Called often during the transfer; true stops it.
    void set_abort_check(std::function<bool()> check);
    // Bytes of the body sent so far, called as they go out.
    void set_progress(std::function<void(int64_t sent)> progress);
    // Signs the request with AWS Signature Version 4 (libcurl's own signer);
    // `scope` is "provider1:provider2:region:service".
    void set_sigv4(std::string scope, std::string id, std::string secret);
    // Hands the body of a successful (2xx) reply to `receiver` as it arrives,
    // instead of keeping it; false from the receiver ends the transfer.
    void set_receiver(std::function<bool(const char* data, size_t size)> receiver);
    // An upper bound on the whole exchange, in seconds (0: none).
    void set_timeout(long seconds) { m_timeout = seconds; }
    // How long a transfer may move no byte before it ends (default 60 s).
    void set_stall_timeout(long seconds) { m_stall = seconds; }

    HttpReply perform();

private:
    // The next `want` bytes of the body from memory, the file or the source:
    // their count, or 0 or less when there are no more.
    int64_t fill(char* buffer, size_t want);
    static size_t read_body(char* buffer, size_t size, size_t count, void* self);
    static size_t write_body(char* data, size_t size, size_t count, void* self);
    static size_t write_header(char* data, size_t size, size_t count, void* self);
    static int on_transfer(void* self, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);

    std::string m_method;
    std::string m_url;
    std::vector<std::string> m_headers;
    std::string m_data;
    bool m_has_body = false;
    int m_fd = -1;
    int64_t m_offset = 0;
    int64_t m_length = 0;
    std::function<int64_t(char*, size_t)> m_source;
    int64_t m_sent = 0;
    std::function<bool()> m_abort_check;
    std::function<void(int64_t)> m_progress;
    std::function<bool(const char*, size_t)> m_receiver;
    HttpReply* m_reply = nullptr;  // of the exchange under way
    bool m_aborted = false;
    int m_read_errno = -1;
    std::string m_sigv4_scope;
    std::string m_sigv4_id;
    std::string m_sigv4_secret;
    long m_timeout = 0;
    long m_stall = 60;
};

// Process-wide libcurl set-up; call once before any thread uses HttpCall.
void http_global_init();

}  // namespace upload

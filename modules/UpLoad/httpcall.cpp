/*
 * Runs one HTTP exchange per perform() call: the setters only record the request, and perform()
 * turns that record into a libcurl handle, blocks until the transfer ends and returns an HttpReply
 * by value. During the transfer libcurl calls back into the object through the `self` pointer:
 * read_body pulls the request body through fill, write_header and write_body fill the reply
 * through m_reply, and on_transfer polls for cancellation. The callbacks share m_sent, m_aborted
 * and m_read_errno, which perform() resets before the transfer and copies into the reply
 * afterwards where the caller needs them.
 */
#include "httpcall.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include <curl/curl.h>

namespace upload {

namespace {

// Error bodies of storage services are short XML; anything longer is not read.
constexpr size_t body_cap = 64 * 1024;
// Large reads keep a loopback transfer limited by the disk and the peer, not by us.
constexpr long upload_buffer = 512 * 1024;

// Turns " 1024\r\n" into "1024"; text that is all blanks is emptied by the first erase. The lambda
// takes unsigned char because std::isspace is undefined for negative char values.
std::string trimmed(std::string text) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    return text;
}

}  // namespace

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Finds a name only in lower case, as write_header stores it. A missing header and one with an
// empty value both give an empty string.
std::string HttpReply::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

HttpCall::HttpCall(std::string method, std::string url)
    : m_method(std::move(method)), m_url(std::move(url)) {}

void HttpCall::add_header(const std::string& line) {
    m_headers.push_back(line);
}

// fill picks the body by testing m_source, then m_fd, then falling back to m_data, so each body
// setter has to clear the choices that would win over its own.
void HttpCall::set_body(std::string data) {
    m_data = std::move(data);
    m_has_body = true;
    m_fd = -1;
    m_source = nullptr;
    m_length = static_cast<int64_t>(m_data.size());
}

// The descriptor is only borrowed: it is not closed here and must stay open until perform()
// returns.
void HttpCall::set_file_body(int fd, int64_t offset, int64_t length) {
    m_fd = fd;
    m_source = nullptr;
    m_offset = offset;
    m_length = length;
    m_has_body = true;
}

void HttpCall::set_source_body(int64_t length, std::function<int64_t(char*, size_t)> source) {
    m_fd = -1;
    m_source = std::move(source);
    m_length = length;
    m_has_body = true;
}

void HttpCall::set_abort_check(std::function<bool()> check) {
    m_abort_check = std::move(check);
}

void HttpCall::set_progress(std::function<void(int64_t)> progress) {
    m_progress = std::move(progress);
}

void HttpCall::set_sigv4(std::string scope, std::string id, std::string secret) {
    m_sigv4_scope = std::move(scope);
    m_sigv4_id = std::move(id);
    m_sigv4_secret = std::move(secret);
}

void HttpCall::set_receiver(std::function<bool(const char*, size_t)> receiver) {
    m_receiver = std::move(receiver);
}

int64_t HttpCall::fill(char* buffer, size_t want) {
    if (m_source) {
        return m_source(buffer, want);
    }
    // The copy stays inside m_data because read_body never asks for more than m_length - m_sent
    // bytes.
    if (m_fd < 0) {
        std::memcpy(buffer, m_data.data() + m_sent, want);
        return static_cast<int64_t>(want);
    }
    // The position is computed afresh for each read, so the descriptor's own file position is
    // neither used nor moved: with m_offset 1000 and 300 bytes sent, the next read starts at 1300.
    ssize_t got = pread(m_fd, buffer, want, m_offset + m_sent);
    while (got < 0 && errno == EINTR) {
        got = pread(m_fd, buffer, want, m_offset + m_sent);
    }
    if (got < 0) {
        m_read_errno = errno;
    }
    return got;
}

size_t HttpCall::read_body(char* buffer, size_t size, size_t count, void* self) {
    auto* call = static_cast<HttpCall*>(self);
    if (call->m_abort_check && call->m_abort_check()) {
        call->m_aborted = true;
        return CURL_READFUNC_ABORT;
    }
    const int64_t left = call->m_length - call->m_sent;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
    // Everything announced has gone out; returning 0 tells libcurl that the body is complete.
    if (want == 0) {
        return 0;
    }
    const int64_t got = call->fill(buffer, want);
    if (got <= 0 || got > static_cast<int64_t>(want)) {
        // The body ends before its announced length (a file that shrank or
        // cannot be read, a source with no more): stop rather than send it
        // short, and keep the reason, since sending again cannot help.
        if (call->m_read_errno < 0) {
            call->m_read_errno = 0;
        }
        return CURL_READFUNC_ABORT;
    }
    call->m_sent += got;
    if (call->m_progress) {
        call->m_progress(call->m_sent);
    }
    return static_cast<size_t>(got);
}

// libcurl treats a return other than the byte count it passed as a write error and ends the
// transfer, which is how a receiver that returns false stops it. Text beyond the cap is dropped
// but still reported as taken, so a long error body does not fail the exchange.
size_t HttpCall::write_body(char* data, size_t size, size_t count, void* self) {
    auto* call = static_cast<HttpCall*>(self);
    HttpReply* r = call->m_reply;
    size_t n = size * count;
    if (call->m_receiver && r->status >= 200 && r->status < 300) {
        return call->m_receiver(data, n) ? n : 0;
    }
    if (r->body.size() < body_cap) {
        r->body.append(data, std::min(n, body_cap - r->body.size()));
    }
    return n;
}

// libcurl passes one header line per call, without a terminating null, hence the copy by length.
size_t HttpCall::write_header(char* data, size_t size, size_t count, void* self) {
    HttpReply* r = static_cast<HttpCall*>(self)->m_reply;
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        r->headers.clear();  // a new response (after a redirect or an interim reply)
        // The status as it comes, so that the body knows whose it is.
        const size_t space = line.find(' ');
        // For "HTTP/1.1 204 No Content" the number is read after the first space and atol stops at
        // the next one, giving 204.
        r->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
        return n;
    }
    // Splitting at the first colon keeps later colons in the value. The blank line that closes the
    // headers has none and is skipped; a repeated name keeps its last value.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        r->headers[name] = trimmed(line.substr(colon + 1));
    }
    return n;
}

// Covers the time when no body is being read, such as connecting or waiting for the answer. A
// nonzero return makes libcurl abort the transfer.
int HttpCall::on_transfer(void* self, int64_t, int64_t, int64_t, int64_t) {
    auto* call = static_cast<HttpCall*>(self);
    if (call->m_abort_check && call->m_abort_check()) {
        call->m_aborted = true;
        return 1;
    }
    return 0;
}

HttpReply HttpCall::perform() {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) {
        reply.error = "curl_easy_init failed";
        return reply;
    }
    curl_slist* list = nullptr;
    // libcurl signs every listed header, and a blank one would be signed but
    // never sent; a signed request keeps libcurl's own Expect handling.
    if (m_sigv4_scope.empty()) {
        list = curl_slist_append(list, "Expect:");
    }
    for (const auto& h : m_headers) {
        list = curl_slist_append(list, h.c_str());
    }

    curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
    // Keeps libcurl from using signals for its timeouts, which is required when several threads
    // run transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled peer ends the call; a slow but moving transfer of a large file does not.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_stall);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An authority of the user's own (SSL_CERT_FILE, as OpenSSL's tools read it) instead of the system's.
    if (const char* authority = std::getenv("SSL_CERT_FILE"); authority && *authority)
        curl_easy_setopt(curl, CURLOPT_CAINFO, authority);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpCall::write_body);
    m_reply = &reply;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpCall::write_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpCall::on_transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Without this libcurl would never call on_transfer, since its progress callback is off by
    // default.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (m_timeout > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_timeout);
    }
    if (!m_sigv4_scope.empty()) {
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, m_sigv4_scope.c_str());
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_sigv4_id.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_sigv4_secret.c_str());
    }

    m_sent = 0;
    m_aborted = false;
    m_read_errno = -1;
    if (m_method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (m_method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(m_has_body ? m_length : 0));
    } else if (m_has_body) {
        // Upload mode makes libcurl send a PUT; the CUSTOMREQUEST below puts the real method name,
        // such as PATCH, in its place.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_length));
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer);
    }
    if (m_method != "GET" && m_method != "HEAD" && m_method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m_method.c_str());
    }
    if (m_has_body || m_method == "POST") {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &HttpCall::read_body);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
    }

    // Starts empty so that the code below can tell whether libcurl wrote a detailed message or
    // only the generic text for the code is available.
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        reply.transferred = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    } else {
        // write_header may already have stored a status: if a server answers 413 and closes while
        // the body is still going out, the reply ends with answered 413, status 0 and transferred
        // false.
        reply.answered = reply.status;
        reply.status = 0;
        reply.error = error[0] ? error : curl_easy_strerror(code);
        reply.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    }
    // A cancelled call and an unreadable body both end through CURL_READFUNC_ABORT and look alike
    // to libcurl; these two fields let the caller tell them apart.
    reply.aborted = m_aborted;
    reply.read_errno = m_read_errno;
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace upload

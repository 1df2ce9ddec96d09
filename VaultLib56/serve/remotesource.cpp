/*
 * Reads a file on a web server through libcurl, with one ranged request for each read. open() must
 * come first: it asks for byte 0 alone and takes the file's size from the Content-Range of the
 * answer, and read_at() holds later answers against that size. Both go through fetch(), which
 * borrows a curl handle, lets the Answer callbacks collect status, range and body, and gives the
 * handle back. Several threads can read at once, since each request has its own Answer and handle
 * and the mutex guards only the pool of idle ones.
 */
#include "remotesource.h"

#include "byterange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace uto::serve {

// What one request brings back, filled by the two callbacks while curl_easy_perform runs. The
// caller owns `buf`, and at most `capacity` bytes are written to it.
struct RemoteSource::Answer {
    unsigned char* buf = nullptr;
    size_t capacity = 0;
    size_t got = 0;
    bool too_long = false;
    long status = 0;
    std::string content_range;

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* answer = static_cast<Answer*>(self);
        const size_t len = size * count;
        std::string line(data, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // A status line starts a new header block, and one request may bring several, such as an
        // interim 100 or a proxy's reply before the real one. Clearing the range here leaves only
        // what the last block said.
        if (line.compare(0, 5, "HTTP/") == 0) {
            const auto space = line.find(' ');
            answer->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
            answer->content_range.clear();
            return len;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "content-range") {
                const auto begin = line.find_first_not_of(" \t", colon + 1);
                answer->content_range = begin == std::string::npos ? std::string() : line.substr(begin);
            }
        }
        return len;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* answer = static_cast<Answer*>(self);
        const size_t len = size * count;
        if (answer->status != 206)
            return 0;  // an error text or a whole file: not for the reader; ends the transfer
        // Since `got` never passes `capacity`, this subtraction cannot wrap.
        if (len > answer->capacity - answer->got) {
            answer->too_long = true;
            return 0;  // ends the transfer
        }
        std::memcpy(answer->buf + answer->got, data, len);
        answer->got += len;
        return len;
    }
};

RemoteSource::RemoteSource(std::string url) : m_url(std::move(url)) {}

RemoteSource::~RemoteSource() {
    for (CURL* handle : m_idle) curl_easy_cleanup(handle);
}

std::string RemoteSource::shown(const std::string& url) {
    std::string text = url.substr(0, url.find_first_of("?#"));
    const auto scheme = text.find("://");
    const auto at = text.find('@');
    const auto path = text.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    // The user part is cut only when the "@" stands before the first slash of the path; a later
    // one belongs to a file name and stays.
    if (scheme != std::string::npos && at != std::string::npos && (path == std::string::npos || at < path))
        text.erase(scheme + 3, at + 1 - (scheme + 3));
    return text;
}

// Takes the handle given back last, or sets up a new one. The options below last for the handle's
// life; only the range and the callback data change with each request. The lock ends before
// curl_easy_init, so that setting up a handle holds up no other thread.
CURL* RemoteSource::borrow() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle.empty()) {
            CURL* handle = m_idle.back();
            m_idle.pop_back();
            return handle;
        }
    }
    CURL* handle = curl_easy_init();
    if (!handle)
        return nullptr;
    curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: its 3xx status reaches fetch(), which reports it as an error.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled server ends the read; a slow one does not.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "utovault");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Answer::on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Answer::on_body);
    return handle;
}

void RemoteSource::give_back(CURL* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.push_back(handle);
}

// Both ends of the range are inclusive, as in HTTP. A 416 counts as success here and is left to
// the callers: open() takes it for an empty file, read_at() refuses it.
bool RemoteSource::fetch(uint64_t first, uint64_t last, Answer& answer, std::string& error) {
    CURL* handle = borrow();
    if (!handle) {
        error = "cannot set up a connection to " + shown(m_url);
        return false;
    }
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(handle);
    give_back(handle);
    if (answer.too_long) {
        error = shown(m_url) + " sent more than the range asked for";
        return false;
    }
    // on_body cuts off the body of any status but 206, which curl reports as a write error. That
    // case passes here, so that the status checks below can name the real cause.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && answer.status != 206)) {
        error = "cannot read " + shown(m_url) + ": " + curl_easy_strerror(code);
        return false;
    }
    if (answer.status == 200) {
        error = shown(m_url) + " does not answer ranged requests";
        return false;
    }
    if (answer.status != 206 && answer.status != 416) {
        error = "cannot read " + shown(m_url) + ": the server answered HTTP " + std::to_string(answer.status);
        return false;
    }
    return true;
}

bool RemoteSource::open(std::string& error) {
    unsigned char byte = 0;
    Answer answer;
    answer.buf = &byte;
    answer.capacity = 1;
    uint64_t first = 0, last = 0;
    if (!fetch(0, 0, answer, error))
        return false;
    // An empty file has no byte 0, so a 416 with a total of 0 is the right answer for it. Any
    // other file must answer with exactly bytes 0 to 0.
    if (!parse_content_range(answer.content_range, first, last, m_size) ||
        (answer.status == 416 ? first != UINT64_MAX || m_size != 0 : first != 0 || last != 0)) {
        error = shown(m_url) + " answered a ranged request with a wrong Content-Range";
        return false;
    }
    return true;
}

bool RemoteSource::size(uint64_t& bytes, std::string&) {
    bytes = m_size;
    return true;
}

bool RemoteSource::read_at(uint64_t offset, unsigned char* buf, size_t len, size_t& got, std::string& error) {
    got = 0;
    if (len == 0 || offset >= m_size)
        return true;
    // Taking the minimum first keeps offset + len from overflowing. With a size of 100, offset 90
    // and len 32, `end` is 100, the range is 90-99 and the capacity 10.
    const uint64_t end = offset + std::min<uint64_t>(len, m_size - offset);  // one past the last byte
    Answer answer;
    answer.buf = buf;
    answer.capacity = static_cast<size_t>(end - offset);
    uint64_t first = 0, last = 0, total = 0;
    if (!fetch(offset, end - 1, answer, error))
        return false;
    if (!parse_content_range(answer.content_range, first, last, total)) {
        error = shown(m_url) + " answered a ranged request with a wrong Content-Range";
        return false;
    }
    // Checked before the range itself, so that a file whose size is now different is reported as
    // changed and not as a wrong answer.
    if (total != m_size) {
        error = "the file at " + shown(m_url) + " changed while it was read";
        return false;
    }
    if (answer.status != 206 || first != offset || last != end - 1 || answer.got != end - offset) {
        error = shown(m_url) + " answered a ranged request with other bytes than asked for";
        return false;
    }
    // Set only after the checks have passed: after a failure `got` is 0, though `buf` may already
    // hold some bytes.
    got = answer.got;
    return true;
}

}  // namespace uto::serve

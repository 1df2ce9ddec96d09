#include "httpclient.h"
#include <curl/curl.h>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace netmodule {

namespace {

// Counts what arrives after decompression, so a small compressed reply that
// unpacks to gigabytes is stopped too.
size_t collect(char* data, size_t size, size_t count, void* target) {
    auto* result = static_cast<HttpResult*>(target);
    const size_t n = size * count;
    // Checked before appending, so the body never passes the limit of 16777216 bytes: 16777000
    // held plus 216 is kept, plus 217 is refused.
    if (result->body.size() + n > kMaxReplyBytes) {
        result->too_large = true;
        return 0;  // ends the transfer
    }
    result->body.append(data, n);
    return n;
}

}  // namespace

void init_http() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResult post_json(const std::string& url, const std::string& body, const std::string& token,
                     const Timeouts& timeouts) {
    HttpResult result;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.curl_code = CURLE_FAILED_INIT;
        return result;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "Expect:");
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, &curl_slist_free_all);

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result);
    // A declared length over the limit is refused before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeouts.total_ms);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An authority of the user's own (SSL_CERT_FILE, as OpenSSL's tools read it) instead of the system's.
    if (const char* authority = std::getenv("SSL_CERT_FILE"); authority && *authority)
        curl_easy_setopt(h, CURLOPT_CAINFO, authority);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "UTOEncrypt-NetWork/1.0");

    result.curl_code = curl_easy_perform(h);
    if (result.curl_code == CURLE_FILESIZE_EXCEEDED)
        result.too_large = true;
    if (result.too_large)
        result.body.clear();
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

}  // namespace netmodule

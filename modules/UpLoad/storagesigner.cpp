/*
 * Builds request addresses for an object store and signs requests in three dialects. A caller
 * fills a StorageTarget through parse, which settles whether the bucket goes into the host name or
 * the path, and gives it to a StorageSigner. For S3 the signer prepares query and headers and
 * leaves the signature to libcurl; for the other two it writes the signed text itself and adds an
 * HMAC-SHA1 Authorization header. Address and signed text come from the same key and query and
 * must stay in step, or the store computes a different signature.
 */
#include "storagesigner.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace upload {

namespace {

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// The two flags decide the address style in parse: "store:9000" sets has_port alone, "[::1]" sets
// is_ip alone. is_ip is not written on every failing path, so read the flags only after true.
bool valid_host(const std::string& host, bool& is_ip, bool& has_port) {
    std::string name = host;
    has_port = false;
    if (!name.empty() && name[0] == '[') {
        auto close = name.find(']');
        if (close == std::string::npos) {
            return false;
        }
        std::string rest = name.substr(close + 1);
        name = name.substr(1, close - 1);
        in6_addr v6;
        if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) {
            return false;
        }
        is_ip = true;
        if (rest.empty()) {
            return true;
        }
        has_port = true;
        return rest.size() > 1 && rest[0] == ':' &&
               rest.find_first_not_of("0123456789", 1) == std::string::npos;
    }
    // The first colon splits name and port; a second one lands in the port text and fails the
    // digit test, so an IPv6 address needs its brackets.
    auto colon = name.find(':');
    if (colon != std::string::npos) {
        std::string port = name.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        has_port = true;
        name = name.substr(0, colon);
    }
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
            std::string::npos) {
        return false;
    }
    in_addr v4;
    is_ip = inet_pton(AF_INET, name.c_str(), &v4) == 1;
    return true;
}

}  // namespace

bool StorageTarget::parse(const std::string& endpoint, const std::string& bucket, StorageTarget& out) {
    std::string rest = endpoint;
    out.scheme = "https";
    auto sep = rest.find("://");
    if (sep != std::string::npos) {
        std::string scheme = rest.substr(0, sep);
        for (auto& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (scheme != "http" && scheme != "https") {
            return false;
        }
        out.scheme = scheme;
        rest = rest.substr(sep + 3);
    }
    while (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    bool is_ip = false;
    bool has_port = false;
    if (!valid_host(rest, is_ip, has_port)) {
        return false;
    }
    // The bucket enters the address and the signed resource without encoding, so only characters
    // that need none are let through.
    if (bucket.empty() || bucket.size() > 63 ||
        bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
            std::string::npos) {
        return false;
    }
    out.host = rest;
    out.bucket = bucket;
    // A bucket cannot be a sub-domain of an address, and a local test server with
    // a port is addressed by path as well.
    out.path_style = is_ip || has_port;
    return true;
}

// Takes the key raw and the query already encoded. Key "a b.jpg" in bucket "pics" gives host
// "pics.store" and path "/a%20b.jpg", or with path_style host "store" and path "/pics/a%20b.jpg".
std::string StorageTarget::url(const std::string& key, const std::string& query) const {
    std::string text = scheme + "://";
    text += path_style ? host + "/" + bucket : bucket + "." + host;
    text += "/" + encode_path(key);
    if (!query.empty()) {
        text += "?" + query;
    }
    return text;
}

StorageSigner::StorageSigner(Dialect dialect, StorageTarget target, std::string access_id, std::string secret,
                             std::string region)
    : m_dialect(dialect),
      m_target(std::move(target)),
      m_access_id(std::move(access_id)),
      m_secret(std::move(secret)),
      m_region(std::move(region)) {}

// The line order is fixed, and an empty value still keeps its line. An OSS "GET" of "a.txt" in
// bucket "pics" without MD5 or type signs GET, two empty lines, the date and "/pics/a.txt". Each
// value sent as a header has to be the very string that is signed.
SignedHeaders StorageSigner::sign(const std::string& method, const std::string& key,
                                  const std::string& subresource, const std::string& content_md5,
                                  const std::string& content_type, const std::string& date) const {
    SignedHeaders out;
    const bool s3 = m_dialect != Dialect::Oss;
    std::string resource = "/" + m_target.bucket + "/";
    // The S3 form signs the key as the address shows it, OSS signs the raw bytes: "a%20b" against
    // "a b".
    resource += s3 ? encode_path(key) : key;
    if (!subresource.empty()) {
        resource += "?" + subresource;
    }
    std::string date_line;
    std::string vendor_headers;
    if (s3) {
        // The S3 form carries the date as a signed vendor header and leaves the
        // Date line empty.
        out.headers.push_back("x-amz-date: " + date);
        vendor_headers = "x-amz-date:" + date + "\n";
    } else {
        out.headers.push_back("Date: " + date);
        date_line = date;
    }
    if (!content_md5.empty()) {
        out.headers.push_back("Content-MD5: " + content_md5);
    }
    // An explicit value also stops libcurl from adding a form type to a POST.
    if (!content_type.empty()) {
        out.headers.push_back("Content-Type: " + content_type);
    }
    out.string_to_sign = method + "\n" + content_md5 + "\n" + content_type + "\n" + date_line + "\n" +
                         vendor_headers + resource;
    std::string word = s3 ? "AWS " : "OSS ";
    out.headers.push_back("Authorization: " + word + m_access_id + ":" +
                          hmac_sha1_base64(m_secret, out.string_to_sign));
    return out;
}

// `subresource` is the whole query here, unlike in sign: it is cut down to its signed part or
// sorted, depending on the dialect. payload_sha256 has an effect in S3 only.
HttpCall StorageSigner::request(const std::string& method, const std::string& key,
                                const std::string& subresource, const std::string& content_md5,
                                const std::string& content_type, const std::string& payload_sha256) const {
    // The address keeps the full query while sign gets only the signed part. The date is fixed
    // now, so a call kept for later goes out with an old one.
    if (m_dialect != Dialect::S3) {
        HttpCall call(method, m_target.url(key, subresource));
        for (const auto& h : sign(method, key, signed_subresource(subresource), content_md5, content_type,
                                  http_date(std::time(nullptr)))
                                 .headers) {
            call.add_header(h);
        }
        return call;
    }
    // libcurl signs the address as sent, so the query goes out in its signed form.
    HttpCall call(method, m_target.url(key, canonical_query(subresource)));
    if (!content_md5.empty()) {
        call.add_header("Content-MD5: " + content_md5);
    }
    if (!content_type.empty()) {
        call.add_header("Content-Type: " + content_type);
    }
    // The literal tells the store that the signature does not cover the body, so a file need not
    // be hashed before it is sent.
    call.add_header("x-amz-content-sha256: " +
                    (payload_sha256.empty() ? "UNSIGNED-PAYLOAD" : payload_sha256));
    // libcurl splits this text at the colons into providers, region and service; a colon inside
    // the region would shift the fields, and valid_region admits none.
    call.set_sigv4("aws:amz:" + m_region + ":s3", m_access_id, m_secret);
    return call;
}

bool valid_region(const std::string& region) {
    return !region.empty() && region.size() <= 64 &&
           region.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

// "uploadId=x&partNumber=2" becomes "partNumber=2&uploadId=x", and "uploads" becomes "uploads=".
// Empty pieces are dropped. Values must arrive encoded, as a raw "&" would split one in two.
std::string canonical_query(const std::string& query) {
    std::vector<std::string> parameters;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        std::string parameter = query.substr(start, end - start);
        if (!parameter.empty()) {
            parameters.push_back(parameter.find('=') == std::string::npos ? parameter + "=" : parameter);
        }
        start = end + 1;
    }
    std::sort(parameters.begin(), parameters.end());
    std::string out;
    for (const auto& p : parameters) {
        out += (out.empty() ? "" : "&") + p;
    }
    return out;
}

// "max-parts=5&uploadId=x" becomes "uploadId=x". Nothing is sorted, so callers give several
// sub-resources in alphabetical order, as the store signs them. A sub-resource missing from the
// list would be left out of the signature.
std::string signed_subresource(const std::string& query) {
    static const char* const names[] = {"acl",        "delete",    "lifecycle",  "location",
                                        "partNumber", "policy",    "tagging",    "uploadId",
                                        "uploads",    "versionId", "versioning", "versions"};
    std::string out;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string parameter = query.substr(start, end - start);
        const std::string name = parameter.substr(0, parameter.find('='));
        for (const char* known : names) {
            if (name == known) {
                out += (out.empty() ? "" : "&") + parameter;
            }
        }
        start = end + 1;
    }
    return out;
}

// Tests whole segments, so "a..b" and "a//b" pass while "a/../b" fails. Bytes from 0x80 up pass
// too, which lets UTF-8 names through.
bool valid_object_name(const std::string& key) {
    if (key.empty() || key[0] == '/' || key.find('\\') != std::string::npos) {
        return false;
    }
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('/', start);
        if (end == std::string::npos) {
            end = key.size();
        }
        std::string part = key.substr(start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

// Works on bytes, so "é" becomes "%C3%A9". A "%" is escaped as well, so text must be encoded only
// once. The digits are upper case because the result may be signed.
std::string percent_encoded(const std::string& text, bool keep_slash) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (unreserved(c) || (keep_slash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string encode_path(const std::string& path) {
    return percent_encoded(path, true);
}

std::string encode_query_value(const std::string& value) {
    return percent_encoded(value, false);
}

// Unlike encode_path, it leaves "%", "?", "&" and "#" alone, so escapes already present survive:
// "a b%20c" becomes "a%20b%20c".
std::string encode_url(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The names come from tables and not from strftime, whose day and month names follow the process
// locale.
std::string http_date(std::time_t when) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&when, &t);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// EVP_EncodeBlock adds a closing NUL that its result does not count, hence the extra byte. A
// 20-byte digest needs 4 * 7 + 1 = 29 bytes and ends as 28 characters.
std::string base64(const unsigned char* data, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool base64_decode(const std::string& text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0 ||
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string::npos) {
        return false;
    }
    // For text of "=" alone, find_last_not_of gives npos and the subtraction wraps to the full
    // size, at least 4, which the limit of 2 refuses. The second test catches an "=" ahead of the
    // padding.
    size_t padding = text.size() - text.find_last_not_of('=') - 1;
    if (padding > 2 || text.find('=') < text.size() - padding) {
        return false;
    }
    std::string raw(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&raw[0]),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded bytes: "TQ==" returns 3, and taking off 2 leaves
    // the single byte "M".
    raw.resize(static_cast<size_t>(n) - padding);
    out = raw;
    return true;
}

std::string to_hex(const std::string& raw) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// "4a" gives 4 << 4 | 10, the byte 74; "4g" fails because nibble returns -1. Empty text is valid
// and yields no bytes. `raw` changes only on success.
bool from_hex(const std::string& hex, std::string& raw) {
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    if (hex.size() % 2 != 0) {
        return false;
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = nibble(hex[i]);
        int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high << 4 | low);
    }
    raw = out;
    return true;
}

// The length limit keeps std::stoll from overflowing and throwing, so long zero-padded numbers
// fail too. Zero passes; a caller that excludes it tests for that, as parse_part_page does through
// its marker.
bool decimal(const std::string& text, long long high, long long& out) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value > high)
        return false;
    out = value;
    return true;
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return to_hex(std::string(reinterpret_cast<const char*>(digest), size));
}

std::string hmac_sha1_base64(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    return base64(digest, length);
}

// A plain text search: a tag with attributes is not found, and entities stay as written. An empty
// result can mean an absent, unclosed or empty element.
std::string xml_value(const std::string& body, const std::string& tag) {
    auto start = body.find("<" + tag + ">");
    if (start == std::string::npos) {
        return {};
    }
    start += tag.size() + 2;
    auto end = body.find("</" + tag + ">", start);
    return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

// Quotes stay as they are, so the result suits element text and not attribute values.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string plain_etag(std::string etag) {
    etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
    std::transform(etag.begin(), etag.end(), etag.begin(), [](unsigned char c) { return std::tolower(c); });
    return etag;
}

// The ">" is part of the search, so "Part" does not match "PartNumber". The first closing tag ends
// an element, so one must not contain another of the same name; an unclosed last element is
// dropped.
std::vector<std::string> xml_elements(const std::string& body, const std::string& tag) {
    std::vector<std::string> found;
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
        at += open.size();
        const size_t end = body.find(close, at);
        if (end == std::string::npos)
            break;
        found.push_back(body.substr(at, end - at));
        at = end + close.size();
    }
    return found;
}

// The entities go first, as plain_etag knows only the quote character itself. Each round shortens
// the text, so the loop ends.
std::string xml_etag(std::string etag) {
    for (const std::string entity : {"&quot;", "&#34;"})
        for (size_t at; (at = etag.find(entity)) != std::string::npos;) etag.erase(at, entity.size());
    return plain_etag(etag);
}

std::string answered_etag(const std::string& body) {
    return xml_etag(xml_value(body, "ETag"));
}

// Both divisions round up. 100 GiB in OSS with a request of 0 starts at 102400 bytes, which would
// make 1048576 parts; the size rises to 10737419 bytes and the count to exactly 10000. The floor
// also keeps the divisor above zero.
int64_t effective_part_size(int64_t requested, int64_t file_size, Dialect dialect) {
    int64_t part = std::max(requested, dialect == Dialect::Oss ? oss_min_part_size : s3_min_part_size);
    if ((file_size + part - 1) / part > max_parts) {
        part = (file_size + max_parts - 1) / max_parts;
    }
    return part;
}

// Takes raw 16-byte digests, not hex, in part order, because the MD5 runs over their
// concatenation. Three parts give 32 hex digits and "-3".
std::string multipart_etag(const std::vector<std::string>& part_md5s) {
    std::string joined;
    for (const auto& md5 : part_md5s) {
        joined += md5;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_md5(), nullptr);
    return to_hex(std::string(reinterpret_cast<const char*>(digest), size)) + "-" +
           std::to_string(part_md5s.size());
}

}  // namespace upload

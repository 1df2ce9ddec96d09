/*
 * Judges a finished request in a fixed order: size limit, transport error, readable envelope,
 * refusal by code or status, then the data. read_reply() stops at the first failure with a message
 * for the user, and otherwise writes the data back out as JSON text. token_of() later parses that
 * text again to find the session token.
 */
#include "replyreader.h"
#include <QTextCodec>
#include <curl/curl.h>
#include <json/json.h>
#include <memory>

namespace netmodule {

namespace {

// JSON text is UTF-8; a reply with other bytes is not read on.
bool valid_utf8(const std::string& text) {
    // 106 is the registered MIB number of UTF-8.
    static QTextCodec* const utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    utf8->toUnicode(text.data(), static_cast<int>(text.size()), &state);
    // Both counts matter: a text that ends after two bytes of a three-byte character may have no
    // invalid one, but leaves bytes remaining.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Server text never ends the program: the parser's own exceptions (nesting past
// its stack limit, among others) count as "not JSON".
bool parse(const std::string& text, Json::Value& out) {
    if (!valid_utf8(text))
        return false;
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        // Drops whatever was filled in before the exception.
        out = Json::Value();
        return false;
    }
}

std::string unreadable(long status, const std::string& why = {}) {
    return "服务器返回了无法识别的回复（HTTP " + std::to_string(status) + (why.empty() ? "" : "，" + why) +
           "），请稍后重试。";
}

// `code` 0 is success; any other whole number, however large, is a refusal.
bool is_zero(const Json::Value& code) {
    // asInt() would throw on a number outside its range, such as 4294967296; as a double it is
    // simply not zero. The caller has already checked that it is a whole number.
    return code.asDouble() == 0.0;
}

std::string transport_error(int code, const std::string& server) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "无法连接服务器（" + server + "），请检查网络连接或稍后重试。";
        case CURLE_OPERATION_TIMEDOUT:
            return "连接服务器超时（" + server + "），请稍后重试。";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return "服务器证书校验失败，无法建立安全连接（" + server + "）。";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "服务器地址无效（" + server + "），请检查配置。";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return "与服务器的连接中断（" + server + "），请稍后重试。";
        default:
            return std::string("网络请求失败（") + curl_easy_strerror(static_cast<CURLcode>(code)) + "）。";
    }
}

}  // namespace

Outcome read_reply(const HttpResult& http, const std::string& server) {
    Outcome out;
    // Comes before curl_code, because a transfer stopped for its size also carries a curl error
    // and would get a less fitting message.
    if (http.too_large) {
        out.text = unreadable(http.status, "超过 " + std::to_string(kMaxReplyBytes >> 20) + " MiB");
        return out;
    }
    if (http.curl_code != 0) {
        out.text = transport_error(http.curl_code, server);
        return out;
    }
    Json::Value envelope;
    // The order matters: isMember() on something other than an object, such as an array, can
    // throw, and parse() no longer catches it here.
    const bool readable = parse(http.body, envelope) && envelope.isObject() && envelope.isMember("code") &&
                          envelope["code"].isIntegral();
    if (!readable) {
        // A 401 counts as a refused token even when its body is not JSON.
        out.token_rejected = http.status == 401;
        out.text = unreadable(http.status);
        return out;
    }
    const std::string message = envelope["msg"].isString() ? envelope["msg"].asString() : std::string();
    // Either sign is enough: code 5 with HTTP 200 is a refusal, and so is code 0 with HTTP 404.
    if (!is_zero(envelope["code"]) || http.status >= 300) {
        out.token_rejected = http.status == 401;
        if (http.status >= 500 || message.empty())
            out.text = "服务器错误（HTTP " + std::to_string(http.status) + "）" +
                       (message.empty() ? "" : "：" + message);
        else
            out.text = message;
        return out;
    }
    if (!envelope["data"].isObject()) {
        out.text = "服务器回复缺少数据，请稍后重试。";
        return out;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    out.ok = true;
    out.text = Json::writeString(writer, envelope["data"]);
    return out;
}

std::string token_of(const std::string& data) {
    Json::Value root;
    // Each level is checked before it is indexed, since looking up a key in a string or number
    // would throw.
    if (!parse(data, root) || !root.isObject() || !root["result"].isObject() ||
        !root["result"]["token"].isString())
        return {};
    return root["result"]["token"].asString();
}

}  // namespace netmodule

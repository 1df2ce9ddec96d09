/*
 * Carries the result of an upload step as a code for the program and a message for the user.
 * Functions return an Outcome by value, and callers test ok() before going on or pass the failure
 * up unchanged. The texts are kept in one place as inline functions; some are whole sentences,
 * while others are openings to which the caller adds a reason, a path or a status.
 */
#pragma once
// How one upload ended, and the texts the user reads. Texts never carry a
// storage secret or a session token.
#include <string>

namespace upload {

// The code handed to IUpFile::on_upload_error with the text.
enum ErrorCode {
    error_none = 0,
    error_cancelled = 1,
    error_local = 2,
    error_network = 3,
    error_server = 4,
    error_config = 5
};

struct Outcome {
    // The defaults describe a success with no message, which is why success() can return an empty
    // initializer.
    ErrorCode code = error_none;
    std::string message;

    bool ok() const { return code == error_none; }
    static Outcome success() { return {}; }
    static Outcome failure(ErrorCode c, std::string text) { return {c, std::move(text)}; }
    // Defined at the end of the header because it needs text::cancelled(), which is declared only
    // after this struct.
    static Outcome cancelled();
};

namespace text {
inline const char* cancelled() {
    return "上传已取消";
}
inline const char* no_network_module() {
    return "网络模块未加载，无法上传";
}
inline const char* not_signed_in() {
    return "尚未登录或登录已过期，请重新登录后再上传";
}
inline const char* forbidden() {
    return "没有权限上传到该地址";
}
inline const char* bad_address() {
    return "上传地址不正确";
}
inline const char* no_room() {
    return "账户剩余存储空间不足，无法上传该文件";
}
inline const char* rejected() {
    return "服务器拒绝了上传：文件名不合法，或与已上传部分的文件长度不一致";
}
inline const char* bad_object_name() {
    return "上传的文件名不正确";
}
inline const char* digest_failed() {
    return "无法计算本地文件的摘要（加密库拒绝了该算法）";
}
// An opening, not a sentence: read_failure() adds the reason and the path after the colon.
inline const char* read_failed() {
    return "读取本地文件失败：";
}
inline const char* cannot_connect() {
    return "连接上传服务器失败：";
}
inline const char* server_error() {
    return "上传服务器返回错误，HTTP 状态 ";
}
inline const char* cannot_replace() {
    return "服务器上的同名文件与本地文件不同，且无法删除，请稍后重试";
}
inline const char* digest_mismatch() {
    return "服务器收到的内容与本地文件不一致（校验失败），上传未完成";
}
inline const char* no_progress() {
    return "上传没有进展，已停止";
}
inline const char* bad_endpoint() {
    return "对象存储地址（Endpoint）不正确";
}
inline const char* bad_region() {
    return "对象存储区域（Region）设置不正确";
}
inline const char* bad_bucket() {
    return "对象存储空间（Bucket）名称不正确";
}
inline const char* missing_credentials() {
    return "对象存储的访问密钥未配置";
}
inline const char* bad_signature() {
    return "对象存储签名校验失败，请检查访问密钥（AccessKeySecret）";
}
inline const char* unknown_key_id() {
    return "对象存储访问密钥（AccessKeyId）不存在";
}
inline const char* no_bucket() {
    return "对象存储空间（Bucket）不存在";
}
inline const char* access_denied() {
    return "对象存储拒绝访问";
}
// storage_error_text() adds the store's error code, when there is one, and the HTTP status.
inline const char* storage_error() {
    return "对象存储返回错误：";
}
inline const char* bad_storage_reply() {
    return "对象存储的应答无法识别";
}
inline const char* not_confirmed() {
    return "对象存储没有确认合并分片的结果，且存储中的文件与本次上传不符";
}
}  // namespace text

inline Outcome Outcome::cancelled() {
    return failure(error_cancelled, text::cancelled());
}

}  // namespace upload

#include "course/items/encryptconfig.h"

#include <QCoreApplication>
#include <QUrl>
#include "course/data/itemdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "frame/net/netcall.h"
#include "share/iappdata.h"
#include "share/iconfig.h"
#include "share/inet.h"

namespace uto {

namespace {

std::string text(const QString& value) {
    return value.toStdString();
}

// The host of the profile's company address, whatever form it is written in.
QString ad_host() {
    if (!app_mgr || !app_mgr->app_data())
        return {};
    const QString written = QString::fromStdString(app_mgr->app_data()->company_host()).trimmed();
    // Accepts a full address as well as a bare host, and drops scheme, port and path. Text that
    // yields no host is used as written.
    const QUrl url = QUrl::fromUserInput(written);
    return url.host().isEmpty() ? written : url.host();
}

void common_members(Json::Value& config, const EncryptionRun& run) {
    config["video_name"] = text(run.name);
    config["video_dis"] = text(run.discrible);
    config["video_ad_url"] = text(run.ad_host);
    config["video_app_type"] = "windows";
    config["app_author"] = "omra";
    config["video_filesize"] = Json::Int64(run.src_size);
    // A run cut off leaves what it did for the next one, which goes on from there.
    config["checkpoints"] = true;
    if (!run.checkpoint.isEmpty())
        config["resume_from"] = text(run.checkpoint);
}

}  // namespace

// Copies the values out of `data`, so later changes to the record do not affect a run already
// prepared. The legacy key stays empty when there is no configuration.
EncryptionRun encryption_run(const tree::ItemData& data, int account_id, int course_id) {
    EncryptionRun run;
    run.account_id = account_id;
    run.course_id = course_id;
    run.uuid = data.uuid;
    run.file_path = data.file_path;
    run.uto_path = data.uto_path;
    run.name = data.name;
    run.discrible = data.discrible;
    run.src_size = data.src_size;
    run.ad_host = ad_host();
    if (app_mgr && app_mgr->config())
        run.legacy_key = app_mgr->config()->value("legacy_key").toString();
    return run;
}

Json::Value key_request(const EncryptionRun& run) {
    Json::Value body(Json::objectValue);
    body["busi_id"] = run.account_id;
    body["busi_tag"] = 2019;
    body["course_id"] = run.course_id;
    body["video_uuid"] = text(run.uuid);
    return body;
}

// Only unparsable JSON sets an error here. A missing or non-string key leaves `key` empty, which
// fetch_content_key turns into an error, and a missing version keeps the struct's default.
KeyReply read_key_reply(const std::string& reply) {
    KeyReply result;
    Json::Value value;
    if (!parse_json(reply, value)) {
        result.error = "parser json failed. ";
        return result;
    }
    if (json_has(value, "crypt_key") && value["crypt_key"].isString())
        result.key = QString::fromStdString(value["crypt_key"].asString());
    if (json_has(value, "video_version"))
        result.video_version = json_int(value["video_version"]);
    return result;
}

KeyReply fetch_content_key(const EncryptionRun& run) {
    KeyReply reply;
    std::string result;
    bool answered = false;
    const std::string request = write_json(key_request(run));
    // Two different failures are told apart: a false return means the module could not be used at
    // all, while `answered` says whether the request itself succeeded. The lambda writes to locals
    // by reference, so it has to finish before this call returns.
    if (!with_net_module([&](share::INet& net) { answered = net.get_crypt_key(request, result); })) {
        reply.error = QCoreApplication::translate("VideoItem", "网络模块未加载成功！");
        return reply;
    }
    if (!answered) {
        // On a refused request `result` holds the message for the user instead of JSON, so it is
        // not parsed.
        reply.error = QString::fromStdString(result);
        // A refusal without words is still a refusal.
        if (reply.error.isEmpty())
            reply.error = QCoreApplication::translate("VideoItem", "获取内容密钥失败，请稍后重试。");
        return reply;
    }
    reply = read_key_reply(result);
    // After this check an empty error guarantees a non-empty key, so callers need to test only the
    // error.
    if (reply.error.isEmpty() && reply.key.isEmpty())
        reply.error = QCoreApplication::translate("VideoItem", "服务器没有给出内容密钥，请稍后重试。");
    return reply;
}

// The configuration carries no content key; only the version from the key reply goes in.
// "video_id" is the course id as text, while the video itself is identified by "video_uuid".
Json::Value second_generation_config(const EncryptionRun& run, int video_version) {
    Json::Value config(Json::objectValue);
    config["busi_id"] = run.account_id;
    config["busi_tag"] = 2019;
    config["course_id"] = run.course_id;
    config["video_uuid"] = text(run.uuid);
    config["video_id"] = std::to_string(run.course_id);
    config["video_in"] = text(run.file_path);
    config["video_out"] = text(run.uto_path);
    common_members(config, run);
    config["video_app_version"] = "2.0.0";
    config["video_width"] = 0;
    config["video_height"] = 0;
    config["video_duration"] = 0;
    config["video_version"] = video_version;
    return config;
}

// Here "busi_id" is text, unlike the number in the second generation, and neither the course id
// nor the video's uuid gets a member of its own. The members that apply_config requires are
// present in both forms.
Json::Value first_generation_config(const EncryptionRun& run) {
    Json::Value config(Json::objectValue);
    config["video_in"] = text(run.file_path);
    config["video_out"] = text(run.uto_path);
    config["video_id"] = std::to_string(run.course_id);
    config["busi_id"] = std::to_string(run.account_id);
    config["busi_tag"] = 2018;
    config["video_version"] = 2000;
    common_members(config, run);
    config["video_app_version"] = "1.0.0";
    config["video_width"] = 1920;
    config["video_height"] = 1080;
    config["video_duration"] = 1000;
    // The first-generation key is a setting, never a value built into the program.
    config["legacy_key"] = text(run.legacy_key);
    return config;
}

// The generation is read from the end of the object key in any letter case, so "clip.UTO5" counts
// as first generation and an empty key does not.
bool is_first_generation(const QString& upload_key) {
    return upload_key.endsWith("uto5", Qt::CaseInsensitive);
}

}  // namespace uto

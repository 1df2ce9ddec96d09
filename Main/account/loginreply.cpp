/*
 * Builds the request bodies of the sign-in and turns the two replies into values of the shared
 * store. apply_login_reply empties the store, parses the reply and has read_login_result read it
 * section by section, stopping at the first error. The order matters: the product counts may need
 * flow values that the upload configuration stored before them, and check_account_body needs the
 * busi_id of the login reply. Errors come back as texts for the user, and has_result separately
 * tells whether the credentials may be remembered.
 */
#include "account/loginreply.h"

#include <QCoreApplication>
#include <json/value.h>
#include "frame/common/digest.h"
#include "frame/gdata.h"
#include "frame/jsonutil.h"

namespace uto {

namespace {

// Looks the texts up in the dialog's translation context, since these free functions have no tr()
// of their own.
QString tr(const char* text) {
    return QCoreApplication::translate("LoginDlg", text);
}

// Copied into the store under the same names; read_products later reads flow_allspace and
// flow_usedspace back.
const char* const kUploadMembers[] = {
    "ali_accessid",    "ali_accesskeysecret", "ali_bucket",      "ali_endpoint",  "ali_imgdomain",
    "ali_videodomain", "ali_savepath",        "qiniu_accesskey", "qiniu_bucket",  "qiniu_imgdomain",
    "qiniu_secretkey", "qiniu_videodomain",   "flow_ip",         "flow_allspace", "flow_size",
    "flow_usedspace",  "flow_endtime"};

const Json::Value& member(const Json::Value& object, const char* name) {
    // Static because a reference to it is returned; a missing member then reads as null instead of
    // needing a check at each caller.
    static const Json::Value null;
    return json_has(object, name) ? object[name] : null;
}

// The size of a count however the server signed it.
qint64 magnitude(qint64 value) {
    // Bounded before the sign is turned, since negating the smallest qint64 would overflow. A
    // count of -30 and one of 30 both give 30.
    value = bounded_count(value);
    return value < 0 ? -value : value;
}

// False with `error` set when the reply's upload configuration cannot be used.
bool read_upload_config(const Json::Value& config, GData& store, const QDateTime& now, int& type,
                        QString& error) {
    type = json_int(member(config, "upload_type"));
    if (type < 1 || type > 5) {
        error = tr("上传参数配置 up_type %1 不支持!").arg(type);
        return false;
    }
    store.set_value("upload_type", type);
    for (const char* name : kUploadMembers) store.set_json(name, member(config, name));
    // An empty end time means no expiry. The space between day and time becomes a T for the ISO
    // parser; a text it still cannot read does not count as expired, nor does an end equal to now.
    // When the expiry does fail the login, the values above are already stored.
    const QString end = json_text(member(config, "flow_endtime")).trimmed();
    if (!end.isEmpty()) {
        QDateTime expires = QDateTime::fromString(QString(end).replace(' ', 'T'), Qt::ISODate);
        if (expires.isValid() && expires < now) {
            error = "弹性带宽已经到期，请联系管理员!";
            return false;
        }
    }
    return true;
}

void read_products(const Json::Value& products, GData& store, int type) {
    if (!products.isArray())
        return;
    for (const Json::Value& product : products) {
        if (!json_has(product, "product_type"))
            continue;
        const int kind = json_int(product["product_type"]);
        const qint64 total = bounded_count(json_int64(member(product, "total_count")));
        const qint64 used = magnitude(json_int64(member(product, "used_count")));
        const qint64 expired = bounded_count(json_int64(member(product, "outtime_count")));
        // Other kinds keep what is left under their number: total 100, used 30 or -30, expired 5
        // stores 65, which User reads back as "3000" or "5000". Kind 4000 is the storage space:
        // upload types 1 and 2 take it from these counts, types 3 to 5 from the flow values, so
        // read_upload_config must have run first.
        if (kind != 4000)
            store.set_value(QString::number(kind), total - used - expired);
        else if (type <= 2)
            store.set_space(total, used, magnitude(expired));
        else
            store.set_space(store.value("flow_allspace").toLongLong(),
                            magnitude(store.value("flow_usedspace").toLongLong()), 0);
    }
}

bool read_settings_group(const Json::Value& settings, const char* group, GData& store, QString& error) {
    const Json::Value& entries = member(settings, group);
    if (!entries.isArray()) {
        error = tr("服务器参数配置%1未配置!").arg(group);
        return false;
    }
    static const QStringList kDates = {"start_time", "end_time", "create_time", "update_time"};
    for (const Json::Value& entry : entries) {
        const QString v1 = json_text(member(entry, "v1"));
        // The key joins group and entry name, as in "uto2_ad_open-start_time". The four date names
        // are stored as QDateTime, invalid when the text does not match the format; other entries
        // keep their JSON value.
        const QString key = QString(group) + "-" + v1;
        if (kDates.contains(v1))
            store.set_value(
                key, QDateTime::fromString(json_text(member(entry, "v3")).trimmed(), "yyyy-MM-dd hh:mm:ss"));
        else
            store.set_json(key, member(entry, "v3"));
    }
    return true;
}

void read_login_result(const Json::Value& root, GData& store, const QDateTime& now,
                       LoginReplyResult& outcome) {
    if (!json_has(root, "result")) {
        outcome.error = "login data, result filed is emtpy !";
        return;
    }
    const Json::Value& result = root["result"];
    // Set before the sections are read, so a login that fails later, for example on expired
    // bandwidth, still lets the caller remember the credentials.
    outcome.has_result = true;
    if (json_has(result, "token"))
        store.set_json("account_token", result["token"]);
    if (!json_has(result, "userInfo")) {
        outcome.error = "userInfo filed is emtpy !";
        return;
    }
    store.set_json("busi_id", member(result["userInfo"], "id"));
    if (!json_has(result, "uploadCfg")) {
        outcome.error = "uploadCfg filed is emtpy !";
        return;
    }
    int type = 0;
    if (!read_upload_config(result["uploadCfg"], store, now, type, outcome.error))
        return;
    read_products(member(result, "accountProductState"), store, type);
    // This section may be absent, but once present both groups must be arrays or the login fails.
    if (json_has(result, "accountCfgState")) {
        const Json::Value& settings = result["accountCfgState"];
        for (const char* group : {"uto2_consume_type", "uto2_ad_open"}) {
            if (!read_settings_group(settings, group, store, outcome.error))
                return;
        }
    }
}

}  // namespace

std::string login_body(const QString& user_name, const QString& password_value) {
    Json::Value body;
    body["account"] = user_name.toStdString();
    body["password"] = password_value.toStdString();
    // append turns the still null member into an array. The groups asked for here are the ones
    // read_login_result reads, so the two lists have to change together.
    for (int product : {3000, 4000, 5000, 7000}) body["product_type"].append(product);
    for (const char* group : {"uto2_consume_type", "uto2_ad_open"}) body["config_key"].append(group);
    return write_json(body);
}

LoginReplyResult apply_login_reply(const QString& json_result, GData& store, const QDateTime& now) {
    LoginReplyResult outcome;
    // Emptied before parsing, so an unreadable reply leaves no values of an earlier account
    // behind.
    store.clear();
    Json::Value root;
    if (!parse_json(json_result.toStdString(), root)) {
        outcome.error = "解析Json错误!";
        return outcome;
    }
    try {
        read_login_result(root, store, now, outcome);
    } catch (const std::exception&) {
        // A member of a type the readers did not expect: nothing of the reply counts.
        store.clear();
        // Unlike an ordinary error, this also takes back has_result, so the credentials are not
        // remembered.
        outcome.has_result = false;
        outcome.error = unreadable_reply_text();
    }
    return outcome;
}

std::string check_account_body(const GData& store) {
    Json::Value body;
    body["busi_id"] = store.value("busi_id", 0).toInt();
    body["version"] = 100;
    return write_json(body);
}

QString apply_check_reply(const QString& json_result, GData& store) {
    Json::Value root;
    if (!parse_json(json_result.toStdString(), root))
        return "check_call_back 解析Json错误!";
    if (!json_has(root, "account_id"))
        return "check_call_back, account_id filed is emtpy !";
    // Signed in means an account id above 0; any other value would report a
    // sign-in that the rest of the program does not see.
    const Json::Value& id = root["account_id"];
    // The type is checked before conversion, so a null or an object is refused, as are 0 and
    // negative ids. On refusal account_id is not stored, and after the clearing at login the user
    // stays signed out.
    if (!(id.isNumeric() || id.isString()) || json_int64(id) <= 0)
        return unreadable_reply_text();
    store.set_value("account_id", json_int64(id));
    return {};
}

QString password_value(const QString& typed, bool restored, bool hash_password) {
    // A restored value is already what an earlier login sent; digesting it again would send the
    // digest of a digest and no longer match.
    if (restored || !hash_password)
        return typed;
    return QString::fromStdString(md5_text(typed.toUtf8().constData()));
}

}  // namespace uto

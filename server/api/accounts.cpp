#include "accounts.h"
#include <ctime>
#include <vector>
#include "auth.h"
#include "filerecords.h"
#include "jsonutil.h"
#include "log.h"

namespace utoserver {

namespace {

const char* const kTextMembers[] = {
    "ali_accessid",    "ali_accesskeysecret", "ali_bucket",      "ali_endpoint", "ali_imgdomain",
    "ali_videodomain", "ali_savepath",        "qiniu_accesskey", "qiniu_bucket", "qiniu_imgdomain",
    "qiniu_secretkey", "qiniu_videodomain",   "flow_ip",         "flow_endtime"};
const int64_t kStorageProduct = 4000;

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

Json::Value setting(const std::string& v1, const std::string& v3) {
    Json::Value entry;
    entry["v1"] = v1;
    entry["v2"] = "";
    entry["v3"] = v3;
    return entry;
}

Json::Value upload_config(int upload_type, const Json::Value& stored, const std::string& own_address,
                          int64_t quota, int64_t used) {
    Json::Value cfg(Json::objectValue);
    cfg["upload_type"] = upload_type;
    for (const char* key : kTextMembers) cfg[key] = "";
    cfg["flow_allspace"] = Json::Int64(quota);
    cfg["flow_size"] = Json::Int64(10485760);
    for (const auto& key : stored.getMemberNames()) cfg[key] = stored[key];
    // The bandwidth server is this server unless the account names another one.
    if (upload_type == 5 && cfg["flow_ip"].asString().empty())
        cfg["flow_ip"] = own_address;
    cfg["flow_usedspace"] = Json::Int64(used);
    return cfg;
}

bool product_requested(const Json::Value& request, int64_t type) {
    const Json::Value wanted = json::array(request, "product_type");
    if (!request.isMember("product_type"))
        return true;
    for (const auto& w : wanted)
        if (json::integer(w) == type)
            return true;
    return false;
}

}  // namespace

Status Accounts::create(const AccountOptions& options, int64_t& id) {
    if (options.name.size() < 2 || options.name.size() > 64)
        return fail(400, "帐号名称应为2到64个字节");
    if (options.upload_type < 1 || options.upload_type > 5)
        return fail(400, "上传类型应为1到5");
    auth::PasswordHash hash = auth::hash_password(options.password_digest);
    if (hash.hash.empty())
        return fail(500, "无法生成密码摘要");

    Json::Value settings(Json::objectValue);
    settings["uto2_consume_type"].append(setting("consume_type", options.consume_type));
    settings["uto2_ad_open"].append(setting("ad_open", options.ad_open));

    const Lease db = m_db.connection();
    Transaction tx(*db);
    if (!tx.active())
        return fail(503, "数据库繁忙: " + db->error_text());
    Stmt exists(*db, "SELECT id FROM accounts WHERE name = ?1");
    if (exists.bind(1, options.name).step())
        return fail(409, "帐号已存在");
    {
        // Ended before the commit: SQLite refuses to commit under a statement still open.
        Stmt insert(
            *db,
            "INSERT INTO accounts(name, pwd_salt, pwd_hash, pwd_iterations, quota, upload_type, upload_cfg, "
            "settings, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id");
        insert.bind(1, options.name).bind(2, hash.salt).bind(3, hash.hash).bind(4, hash.iterations);
        insert.bind(5, options.quota).bind(6, options.upload_type).bind(7, json::write(options.upload_cfg));
        insert.bind(8, json::write(settings)).bind(9, now());
        if (!insert.step())
            return fail(500, "无法保存帐号: " + db->error_text());
        id = insert.int64(0);
    }
    for (const auto& [type, count] : options.products) {
        Stmt product(*db, "INSERT INTO products(account_id, product_type, total_count) VALUES(?1, ?2, ?3)");
        if (!product.bind(1, id).bind(2, type).bind(3, count).run())
            return fail(500, "无法保存帐号: " + db->error_text());
    }
    if (!tx.commit())
        return fail(500, "无法保存帐号: " + db->error_text());
    return {};
}

Status Accounts::set_password(const std::string& name, const std::string& digest) {
    auth::PasswordHash hash = auth::hash_password(digest);
    if (hash.hash.empty())
        return fail(500, "无法生成密码摘要");
    const Lease db = m_db.connection();
    Stmt update(*db, "UPDATE accounts SET pwd_salt = ?1, pwd_hash = ?2, pwd_iterations = ?3 WHERE name = ?4");
    if (!update.bind(1, hash.salt).bind(2, hash.hash).bind(3, hash.iterations).bind(4, name).run())
        return fail(500, db->error_text());
    if (db->changes() == 0)
        return fail(404, "帐号不存在");
    Stmt drop(*db, "DELETE FROM sessions WHERE account_id = (SELECT id FROM accounts WHERE name = ?1)");
    drop.bind(1, name).run();
    return {};
}

Status Accounts::sign_in(const std::string& name, const std::string& digest, std::string& token,
                         int64_t& account_id) {
    auth::PasswordHash stored;
    account_id = 0;
    {
        const Lease db = m_db.connection();
        Stmt find(*db, "SELECT id, pwd_salt, pwd_hash, pwd_iterations FROM accounts WHERE name = ?1");
        if (find.bind(1, name).step()) {
            account_id = find.int64(0);
            stored = {find.text(1), find.text(2), static_cast<int>(find.int64(3))};
        }
    }
    // The slow hash runs outside the lock, and for an unknown name against a
    // stand-in hash of the same strength, so that neither the time taken, the
    // work done nor the text tells which names exist.
    static const auth::PasswordHash stand_in = auth::hash_password("no such account");
    if (!auth::verify_password(digest, account_id == 0 ? stand_in : stored) || account_id == 0)
        return fail(403, "用户名或密码错误");

    token = auth::random_hex(32);
    if (token.empty())
        return internal_error("no random bytes for a session token");
    const Lease db = m_db.connection();
    Stmt expired(*db, "DELETE FROM sessions WHERE expires_at <= ?1");
    expired.bind(1, now()).run();
    Stmt insert(*db, "INSERT INTO sessions(token_hash, account_id, expires_at) VALUES(?1, ?2, ?3)");
    if (!insert.bind(1, auth::sha256_hex(token))
             .bind(2, account_id)
             .bind(3, now() + m_session_hours * 3600)
             .run())
        return internal_error("saving a session: " + db->error_text());
    return {};
}

void Accounts::sign_out(const std::string& token) {
    const Lease db = m_db.connection();
    Stmt drop(*db, "DELETE FROM sessions WHERE token_hash = ?1");
    drop.bind(1, auth::sha256_hex(token)).run();
}

void Accounts::remove_expired_sessions() {
    const Lease db = m_db.connection();
    Stmt expired(*db, "DELETE FROM sessions WHERE expires_at <= ?1");
    expired.bind(1, now()).run();
}

int64_t Accounts::account_of(const std::string& token) {
    if (token.empty())
        return 0;
    const std::string hash = auth::sha256_hex(token);
    const Lease db = m_db.connection();
    Stmt find(*db, "SELECT account_id FROM sessions WHERE token_hash = ?1 AND expires_at > ?2");
    return find.bind(1, hash).bind(2, now()).step() ? find.int64(0) : 0;
}

Status Accounts::describe(int64_t account_id, const Json::Value& request, const std::string& own_address,
                          Json::Value& result) {
    const Lease db = m_db.connection();
    Stmt find(*db, "SELECT name, quota, upload_type, upload_cfg, settings FROM accounts WHERE id = ?1");
    if (!find.bind(1, account_id).step())
        return fail(404, "帐号不存在");
    const int64_t quota = find.int64(1);
    const int64_t used = filerecords::used_space(*db, account_id);
    Json::Value stored_cfg, settings;
    json::parse(find.text(3), stored_cfg);
    json::parse(find.text(4), settings);

    Json::Value& user = result["userInfo"];
    user["id"] = Json::Int64(account_id);
    user["account"] = find.text(0);
    user["nickname"] = find.text(0);
    result["uploadCfg"] =
        upload_config(static_cast<int>(find.int64(2)), stored_cfg, own_address, quota, used);

    Json::Value& products = result["accountProductState"] = Json::Value(Json::arrayValue);
    if (product_requested(request, kStorageProduct)) {
        Json::Value storage;
        storage["product_type"] = Json::Int64(kStorageProduct);
        storage["total_count"] = Json::Int64(quota);
        storage["used_count"] = Json::Int64(used);
        storage["outtime_count"] = 0;
        products.append(storage);
    }
    Stmt counts(
        *db,
        "SELECT product_type, total_count, used_count, outtime_count FROM products WHERE account_id = ?1 "
        "ORDER BY product_type");
    counts.bind(1, account_id);
    while (counts.step()) {
        if (counts.int64(0) == kStorageProduct || !product_requested(request, counts.int64(0)))
            continue;
        Json::Value entry;
        entry["product_type"] = Json::Int64(counts.int64(0));
        entry["total_count"] = Json::Int64(counts.int64(1));
        entry["used_count"] = Json::Int64(counts.int64(2));
        entry["outtime_count"] = Json::Int64(counts.int64(3));
        products.append(entry);
    }

    Json::Value& state = result["accountCfgState"] = Json::Value(Json::objectValue);
    const bool all = !request.isMember("config_key");
    for (const auto& key : json::array(request, "config_key"))
        if (key.isString() && settings.isObject() && settings.isMember(key.asString()))
            state[key.asString()] = settings[key.asString()];
    if (all && settings.isObject())
        state = settings;
    return {};
}

Status Accounts::set_config(const std::string& key, const Json::Value& values) {
    if (key.empty())
        return fail(400, "配置项名称为空");
    const Lease db = m_db.connection();
    Stmt upsert(*db,
                "INSERT INTO configs(tkey, value1, value2, value3, value4) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(tkey) DO UPDATE SET value1 = ?2, value2 = ?3, value3 = ?4, value4 = ?5");
    upsert.bind(1, key);
    for (int i = 0; i < 4; ++i) {
        if (i < static_cast<int>(values.size()) && values[i].isString())
            upsert.bind(i + 2, values[i].asString());
        else
            upsert.bind_null(i + 2);
    }
    return upsert.run() ? Status{} : fail(500, db->error_text());
}

Json::Value Accounts::configs(const Json::Value& keys) {
    Json::Value list(Json::arrayValue);
    const Lease db = m_db.connection();
    auto add_row = [&list](const Stmt& row) {
        Json::Value entry;
        entry["tkey"] = row.text(0);
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "value" + std::to_string(i);
            entry[name] = row.is_null(i) ? Json::Value() : Json::Value(row.text(i));
        }
        list.append(entry);
    };
    if (!keys.isArray() || keys.empty()) {
        Stmt all(*db, "SELECT tkey, value1, value2, value3, value4 FROM configs ORDER BY tkey");
        while (all.step()) add_row(all);
        return list;
    }
    for (const auto& key : keys) {
        if (!key.isString())
            continue;
        Stmt one(*db, "SELECT tkey, value1, value2, value3, value4 FROM configs WHERE tkey = ?1");
        if (one.bind(1, key.asString()).step())
            add_row(one);
    }
    return list;
}

}  // namespace utoserver

/*
 * Fetches one configuration entry through the network module and copies its four values into the
 * shared store. The request half (start, get_asy, do_get) ends on a worker thread; the base class
 * later calls handle_reply on the GUI thread with the parsed answer. sg_finished follows even when
 * no entry matched, so a listener needs fallbacks for the stored values.
 */
#include "frame/net/getconfig.h"

#include <QMap>
#include <json/value.h>
#include "frame/gdata.h"
#include "frame/jsonutil.h"
#include "frame/mgr.h"
#include "share/iappdata.h"
#include "share/inet.h"

namespace {

struct ConfigEntry {
    QString tkey;
    QString values[4];
};

QString text_member(const Json::Value& object, const char* name) {
    return uto::json_text(object[name]);
}

}  // namespace

// An application name of "Demo" gives "demo_win_version"; without a manager the key is just
// "_win_version".
QString GetConfig::version_key() {
    const std::string appname = app_mgr ? app_mgr->app_data()->appname() : std::string();
    return (QString::fromStdString(appname) + "_win_version").toLower();
}

void GetConfig::start() {
    run_worker(&GetConfig::get_asy);
}

// Static because run_worker takes a plain function pointer; `job` is the object that start was
// called on.
void* GetConfig::get_asy(void* job) {
    static_cast<GetConfig*>(job)->do_get();
    return nullptr;
}

void GetConfig::do_get() {
    Json::Value body;
    body["keys"].append(version_key().toStdString());
    request(&share::INet::get_configs, body);
}

void GetConfig::handle_reply(const Json::Value& reply, QString&) {
    const Json::Value configs = uto::json_has(reply, "configs") ? reply["configs"] : Json::Value();
    if (configs.isArray()) {
        QMap<QString, ConfigEntry> entries;
        for (const Json::Value& item : configs) {
            if (!item.isObject())
                continue;
            ConfigEntry entry;
            entry.tkey = text_member(item, "tkey");
            const char* names[] = {"value1", "value2", "value3", "value4"};
            for (int i = 0; i < 4; ++i) entry.values[i] = text_member(item, names[i]);
            // Inserting replaces an equal key, so the last duplicate wins.
            entries.insert(entry.tkey, entry);
        }
        // The lookup is case-sensitive: an entry whose tkey has capitals is not found.
        const auto found = entries.constFind(version_key());
        if (found != entries.constEnd() && global_data) {
            global_data->set_value("min_version", found->values[0].trimmed());
            global_data->set_value("current_version", found->values[1].trimmed());
            global_data->set_value("down_url", found->values[2].trimmed());
            global_data->set_value("version_describe", found->values[3].trimmed());
        }
    }
    emit sg_finished(id);
}

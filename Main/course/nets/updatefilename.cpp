/*
 * Sends one record's id and current name as a one-entry "files" list, then logs the reply and
 * signals completion.
 */
#include "course/nets/updatefilename.h"

#include <json/value.h>
#include "course/nets/catalogbodies.h"
#include "share/inet.h"

void UpdateFileName::start(tree::ItemData* record) {
    Json::Value file(Json::objectValue);
    // A null record still sends a request, with id 0 and an empty name.
    file["id"] = record ? record->id : 0;
    file["name"] = record ? record->name.toStdString() : std::string();
    Json::Value body(Json::objectValue);
    body["files"].append(file);
    send(&share::INet::update_file_name, body);
}

void UpdateFileName::handle_text(const QString& json_result, QString&) {
    nets::log_text("rename reply", json_result);
    emit sg_finished(id);
}

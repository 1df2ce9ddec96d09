#include "course/nets/filelistjob.h"

#include "course/nets/catalogbodies.h"
#include "frame/net/netmgr.h"
#include "share/inet.h"

namespace {

Json::Value registered_file(const tree::ItemData& record, int account) {
    return nets::file_object(record, account, false);
}

// Adds "id", which the registration object leaves out.
Json::Value known_file(const tree::ItemData& record, int account) {
    return nets::file_object(record, account, true);
}

// The uuid goes out as it is, even when empty: only the order changes.
Json::Value file_order(const tree::ItemData& record, int account) {
    Json::Value file(Json::objectValue);
    file["account_id"] = account;
    file["uuid"] = record.uuid.toStdString();
    file["order_num"] = nets::server_order(record);
    return file;
}

// The registrations of the process (GUI thread only).
int registrations_under_way = 0;
quint64 registrations_sent = 0;
// An answer was passed over because others ran beside it.
bool used_space_unsure = false;

}  // namespace

// Null entries are passed over here, as list_body skips them too.
void FileListJob::mark_on_server() {
    for (tree::ItemData* file : m_files) {
        if (file)
            file->on_server = true;
    }
}

// Marking comes before the signal, so a listener of sg_finished already sees on_server set.
void FileListJob::finish_unread(const char* what, const QString& json_result) {
    nets::log_text(what, json_result);
    mark_on_server();
    emit sg_finished(id);
}

void refresh_used_space() {
    NetMgr::instance()->create_job<AddFiles>()->start({});
}

void AddFiles::start(const tree::ItemList& files) {
    m_files = files;
    m_alone = registrations_under_way++ == 0;
    m_sent = ++registrations_sent;
    connect(this, &NetObject::sg_failed, this, [this] { settle(nullptr); });
    send(&share::INet::add_files, nets::list_body("files", files, &registered_file, nets::account_id()));
}

void AddFiles::settle(const Json::Value* reply) {
    if (m_settled)
        return;
    m_settled = true;
    --registrations_under_way;
    if (reply && m_alone && m_sent == registrations_sent)
        nets::take_used_space(*reply);
    else if (reply)
        used_space_unsure = true;
    // A failed answer alone asks nothing more: the server may be away.
    if (registrations_under_way == 0 && used_space_unsure) {
        used_space_unsure = false;
        refresh_used_space();
    }
}

void AddFiles::handle_text(const QString& json_result, QString& errMsg) {
    // The server has the records even if its answer cannot be read.
    mark_on_server();
    NetObject::handle_text(json_result, errMsg);
}

void AddFiles::handle_reply(const Json::Value& reply, QString&) {
    settle(&reply);
    emit sg_finished(id);
}

void UpdateFiles::start(const tree::ItemList& files) {
    m_files = files;
    send(&share::INet::update_files, nets::list_body("files", files, &known_file, nets::account_id()));
}

void UpdateFiles::handle_text(const QString& json_result, QString&) {
    finish_unread("update files reply", json_result);
}

void UpdateFilesOrderNum::start(const tree::ItemList& files) {
    m_files = files;
    send(&share::INet::update_files_order_num, nets::list_body("files", files, &file_order, nets::account_id()));
}

void UpdateFilesOrderNum::handle_text(const QString& json_result, QString&) {
    finish_unread("file order reply", json_result);
}

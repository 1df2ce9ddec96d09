#pragma once
// The file registration requests: register uploaded files, rewrite file
// records, store a new order of files. Each marks its files as known to the
// server when the server accepted them.
#include "course/data/itemdata.h"
#include "frame/net/netobject.h"

class FileListJob : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;
    const tree::ItemList& files() const { return m_files; }

protected:
    void mark_on_server();
    // The end of a request whose reply is not read: it only logs it.
    void finish_unread(const char* what, const QString& json_result);
    tree::ItemList m_files;
};

// Asks the server for the account's used storage again (a registration of
// nothing answers with it), after uploads were removed behind its back.
void refresh_used_space();

// Its answer carries the account's used storage. Registrations go side by
// side, and each answer counts the storage as its own transaction saw it; the
// answers may come in another order, so only one that ran alone is taken, and
// once the last of several is answered the storage is asked for once more.
class AddFiles : public FileListJob {
    Q_OBJECT
public:
    using FileListJob::FileListJob;
    void start(const tree::ItemList& files);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
    void handle_reply(const Json::Value& reply, QString& errMsg) override;

private:
    // Once, when the answer came (null when it failed).
    void settle(const Json::Value* reply);

    bool m_alone = false;  // no other registration under way when this one was sent
    quint64 m_sent = 0;    // its place among the registrations sent
    bool m_settled = false;
};

class UpdateFiles : public FileListJob {
    Q_OBJECT
public:
    using FileListJob::FileListJob;
    void start(const tree::ItemList& files);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
};

class UpdateFilesOrderNum : public FileListJob {
    Q_OBJECT
public:
    using FileListJob::FileListJob;
    void start(const tree::ItemList& files);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
};

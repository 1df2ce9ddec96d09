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

class AddFiles : public FileListJob {
    Q_OBJECT
public:
    using FileListJob::FileListJob;
    void start(const tree::ItemList& files);

protected:
    void handle_text(const QString& json_result, QString& errMsg) override;
    void handle_reply(const Json::Value& reply, QString& errMsg) override;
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

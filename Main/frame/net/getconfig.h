#pragma once
// Asks the server for this application's release entry and keeps its versions,
// download address and description in the shared store.
#include <QString>
#include "frame/net/netobject.h"

class GetConfig : public NetObject {
    Q_OBJECT
public:
    using NetObject::NetObject;

    // The entry key: the application name and "_win_version", in lower case.
    static QString version_key();

    void on_created() override { start(); }
    void start();
    static void* get_asy(void* job);
    void do_get();

protected:
    void handle_reply(const Json::Value& reply, QString& errMsg) override;
};

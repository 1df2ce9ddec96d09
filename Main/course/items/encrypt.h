#pragma once
// The program's side of the encryption library: progress goes to the video
// job as queued slot calls, and a configuration is checked before it is used.
#include "vaultlib.h"

#include <QObject>
#include <QPointer>
#include <json/value.h>

class Encrypt final : public uto::VaultLib {
public:
    Encrypt(QObject* receiver, int item_id);

    // Runs on the worker thread; the receiver lives on the GUI thread.
    void on_progress(int code, qint64 current, qint64 total) override;
    // Ends the process when a required member is missing; otherwise hands the
    // whole configuration to the library and returns true.
    bool apply_config(Json::Value& config);

private:
    [[noreturn]] static void fail_fatal(const char* text);

    // Taken on the GUI thread and looked at only there: the receiver may be
    // deleted while the encryption runs.
    QPointer<QObject> m_receiver;
    int m_item_id;
};

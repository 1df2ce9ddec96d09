#pragma once
// The program's side of the encryption library: progress goes to the video
// job as queued slot calls, and a configuration is checked before it is used.
#include "vaultlib.h"

#include <memory>
#include <QObject>
#include <QPointer>
#include <json/value.h>

class OutputStream;

class Encrypt final : public uto::VaultLib {
public:
    Encrypt(QObject* receiver, int item_id);

    // Runs on the worker thread; the receiver lives on the GUI thread.
    void on_progress(int code, qint64 current, qint64 total) override;
    // Ends the process when a required member is missing; otherwise hands the
    // whole configuration to the library and returns true.
    bool apply_config(Json::Value& config);
    // Every byte written goes to `stream` as well (set before the start; the
    // configuration then asks the library for them).
    void stream_to(std::shared_ptr<OutputStream> stream) { m_stream = std::move(stream); }
    const std::shared_ptr<OutputStream>& stream() const { return m_stream; }
    void on_output(const unsigned char* data, qint64 length, qint64 total) override;
    // The stream holds the whole file: its reader may send the last bytes while
    // the file on disk is still being flushed.
    void on_output_complete(const std::string& sha256_hex) override;
    // Where the run stands, to the receiver's slot_checkpoint(QString).
    void on_checkpoint(const std::string& checkpoint) override;
    // What a run that went on with an unfinished file kept: to the stream, and
    // to the receiver's slot_resumed(qlonglong kept, qlonglong total).
    void on_resumed(qint64 kept, qint64 total, const std::string& part_path,
                    const std::string& sha256_state) override;

private:
    [[noreturn]] static void fail_fatal(const char* text);

    // Taken on the GUI thread and looked at only there: the receiver may be
    // deleted while the encryption runs.
    QPointer<QObject> m_receiver;
    int m_item_id;
    std::shared_ptr<OutputStream> m_stream;
};

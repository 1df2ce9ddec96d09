#include "encrypt.h"

#include <cstdio>
#include <cstdlib>
#include <QCoreApplication>
#include "course/items/outputstream.h"

Encrypt::Encrypt(QObject* receiver, int item_id) : m_receiver(receiver), m_item_id(item_id) {}

void Encrypt::on_progress(int, qint64 current, qint64 total) {
    QMetaObject::invokeMethod(qApp, [receiver = m_receiver, item = m_item_id, current, total] {
        // Tested inside the posted call, because the receiver may be deleted between posting and
        // running.
        if (receiver)
            QMetaObject::invokeMethod(receiver, "slot_progress", Qt::DirectConnection, Q_ARG(int, item),
                                      Q_ARG(qint64, current), Q_ARG(qint64, total));
    });
}

void Encrypt::on_output(const unsigned char* data, qint64 length, qint64 total) {
    if (m_stream)
        m_stream->push(data, length, total);
}

void Encrypt::on_checkpoint(const std::string& checkpoint) {
    QMetaObject::invokeMethod(qApp, [receiver = m_receiver, text = QString::fromStdString(checkpoint)] {
        if (receiver)
            QMetaObject::invokeMethod(receiver, "slot_checkpoint", Qt::DirectConnection,
                                      Q_ARG(QString, text));
    });
}

void Encrypt::on_resumed(qint64 kept, qint64 total, const std::string& part_path,
                         const std::string& sha256_state) {
    if (m_stream)
        m_stream->start_at(kept, total, part_path, sha256_state);
    QMetaObject::invokeMethod(qApp, [receiver = m_receiver, kept, total] {
        if (receiver)
            QMetaObject::invokeMethod(receiver, "slot_resumed", Qt::DirectConnection, Q_ARG(qlonglong, kept),
                                      Q_ARG(qlonglong, total));
    });
}

void Encrypt::on_output_complete(const std::string& sha256_hex) {
    if (m_stream)
        m_stream->complete(sha256_hex);
}

bool Encrypt::apply_config(Json::Value& config) {
    static const char* const required[][2] = {
        {"busi_id", "busiid field missing. "},
        {"video_id", "videoid field missing. "},
        {"video_version", "video_version field missing. "},
        {"busi_tag", "video_tag field missing. "},
    };
    for (const auto& check : required) {
        // isMember is only defined on objects; anything else lacks every member.
        if (!config.isObject() || !config.isMember(check[0]))
            fail_fatal(check[1]);
    }
    // Has to precede the next call, which hands over a serialized copy; later changes to `config`
    // would not reach the library.
    if (m_stream)
        config["stream_output"] = true;
    init_json(config.toStyledString());
    return true;
}

void Encrypt::fail_fatal(const char* text) {
    char line[1024];
    std::snprintf(line, sizeof line, "{\"errcode\":-1, \"errmsg\":\"%s\"}\n", text);
    std::fflush(stderr);
    std::fputs(line, stderr);
    std::fflush(stderr);
    // This runs on a worker thread while the GUI thread goes on: leave without
    // running static destructors under its feet.
    std::fflush(nullptr);
    // _Exit does not flush stdio buffers itself, hence the flush just before it.
    std::_Exit(0);
}

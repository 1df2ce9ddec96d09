#pragma once
// What one encryption run says to the server and to the encryption library: the
// content-key request, the reading of its reply, and the configuration of the
// two generations of protected files.
#include <QString>
#include <json/value.h>

namespace tree {
struct ItemData;
}

namespace uto {

// The facts of one run, copied from the job before its worker starts.
struct EncryptionRun {
    int account_id = 0;
    int course_id = -1;
    QString uuid;
    QString file_path;
    QString uto_path;
    QString name;
    QString discrible;
    qint64 src_size = 0;
    QString ad_host;     // the publisher's web site, a host name without scheme
    QString legacy_key;  // first generation only, from the settings
    // Where an earlier run of the same output stopped (the library's
    // checkpoint): this run goes on from there where it can.
    QString checkpoint;
};

EncryptionRun encryption_run(const tree::ItemData& data, int account_id, int course_id);

Json::Value key_request(const EncryptionRun& run);

struct KeyReply {
    QString error;  // "parser json failed. " for a reply that is not JSON
    QString key;
    int video_version = 0;
};
KeyReply read_key_reply(const std::string& reply);
// Asks the server for the content key of the run's video through the network
// module; blocks, so only on a worker. `error` says why there is no key.
KeyReply fetch_content_key(const EncryptionRun& run);

Json::Value second_generation_config(const EncryptionRun& run, int video_version);
Json::Value first_generation_config(const EncryptionRun& run);

// Whether an upload key names a first-generation file.
bool is_first_generation(const QString& upload_key);

}  // namespace uto

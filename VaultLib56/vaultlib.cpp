/*
 * Turns a JSON configuration and a content key into one sealed output file. init_json must have
 * accepted a configuration before start or start_uto6 is called; both clear the old digests and
 * end in run, which checks the settings, opens the input and hands a SealJob to seal_file.
 * Progress, output and checkpoints come back through the on_ hooks. Failures are kept as text for
 * error, digests of a finished file for file_md5 and file_sha256.
 */
#include "vaultlib.h"

#include "vaultcheckpoint.h"
#include "vaultdigest.h"
#include "vaultfile.h"
#include "vaultjson.h"
#include "vaultseal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <json/json.h>

namespace uto {

namespace {

// Configuration members copied into the header. Only these: the rest may be
// local paths or secrets, and the protected file travels to public storage.
const char* const kMetadataKeys[] = {
    "busi_id",     "busi_tag",     "course_id",      "video_id",          "video_uuid",     "video_name",
    "video_dis",   "video_ad_url", "app_author",     "video_app_version", "video_app_type", "video_version",
    "video_width", "video_height", "video_duration", "video_filesize",
};

// At most this many progress calls before the last one, whatever the size.
constexpr uint64_t kProgressSteps = 200;

// Members that are absent are left out rather than written as null; those present keep their JSON
// type.
std::string metadata_of(const Json::Value& config) {
    Json::Value meta(Json::objectValue);
    for (const char* key : kMetadataKeys) {
        if (config.isMember(key))
            meta[key] = config[key];
    }
    Json::StreamWriterBuilder builder;
    // No indentation keeps the object on one line, which saves header space.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, meta);
}

// A missing member and one of another type both give an empty text, so a numeric path is reported
// like an absent one. The const lookup does not add the member.
std::string text_member(const Json::Value& config, const char* key) {
    const Json::Value& value = config[key];
    return value.isString() ? value.asString() : std::string();
}

// False when the member is there but not a boolean.
bool flag_member(const Json::Value& config, const char* key, bool& flag) {
    // Absent or null counts as false and is accepted; a text such as "true" is refused, not
    // converted.
    const Json::Value& value = config[key];
    flag = value.isBool() && value.asBool();
    return value.isNull() || value.isBool();
}

}  // namespace

struct VaultLib::Private {
    Json::Value config;
    // Starts non-empty, so a run before init_json is refused. An empty text is the mark of a
    // usable configuration.
    std::string config_error = "bad configuration: no configuration was given";
    // Atomic because stop may be called from another thread while run is working.
    std::atomic<bool> stop{false};
    std::mutex error_mutex;  // also guards the digests
    std::string error;
    std::string md5, sha256;

    void set_digests(const std::string& new_md5, const std::string& new_sha256) {
        std::lock_guard<std::mutex> lock(error_mutex);
        md5 = new_md5;
        sha256 = new_sha256;
    }
};

VaultLib::VaultLib() : d(new Private) {}

VaultLib::~VaultLib() {
    delete d;
}

// A refused text leaves the former configuration stored, but the error blocks every run until a
// valid one is given. Neither member is guarded by the mutex, so this must not be called during a
// run.
void VaultLib::init_json(const std::string& json) {
    std::string why;
    Json::Value config;
    if (!vault::parse_json(json, config, why)) {
        d->config_error = "bad configuration: not valid JSON (" + why + ")";
    } else if (!config.isObject()) {
        d->config_error = "bad configuration: not a JSON object";
    } else {
        d->config = config;
        d->config_error.clear();
    }
}

bool VaultLib::start() {
    // Cleared first, so that a failed run does not show the digests of the one before.
    d->set_digests({}, {});
    // Looks for the key only if the configuration is usable; otherwise run reports the
    // configuration error, which is the real cause.
    if (d->config_error.empty() && text_member(d->config, "legacy_key").empty()) {
        std::lock_guard<std::mutex> lock(d->error_mutex);
        d->error =
            "bad configuration: no key for a first-generation file (member \"legacy_key\" missing or empty)";
        return false;
    }
    return run(1, text_member(d->config, "legacy_key"));
}

bool VaultLib::start_uto6(const char* key) {
    d->set_digests({}, {});
    // A null key becomes an empty one, which run refuses with a reason; building a string from
    // null would be undefined.
    return run(2, key ? std::string(key) : std::string());
}

void VaultLib::stop() {
    // No code in this class clears the flag again, so a later start on the same object is refused
    // too.
    d->stop = true;
}

std::string VaultLib::error() {
    std::lock_guard<std::mutex> lock(d->error_mutex);
    return d->error;
}

// The first argument is 0 while sealing goes on and 1 for the single call after success.
void VaultLib::on_progress(int, qint64, qint64) {}

void VaultLib::on_output(const unsigned char*, qint64, qint64) {}

void VaultLib::on_output_complete(const std::string&) {}

void VaultLib::on_checkpoint(const std::string&) {}

void VaultLib::on_resumed(qint64, qint64, const std::string&, const std::string&) {}

// Returns the offset at which an interrupted output would go on, or -1 if the checkpoint does not
// fit the file on disk. The partial file is opened for reading without a target, so File closes it
// at the end and does not delete it.
qint64 VaultLib::resumable(const std::string& out_path, const std::string& checkpoint) {
    using namespace vault;
    Checkpoint point;
    File file;
    if (!Checkpoint::decode(checkpoint, point) || !file.open_read(File::partial_path(out_path, point.tag)))
        return -1;
    // The fixed part is read first to learn the full header size, then the whole header is read
    // again from the start.
    std::vector<unsigned char> bytes(kFixedHeaderSize);
    size_t got = 0;
    uint64_t size = 0;
    std::string why;
    Header header;
    if (!file.read_at(0, bytes.data(), bytes.size(), got) ||
        !header_size_from_prefix(bytes.data(), got, size, why))
        return -1;
    bytes.resize(size);
    // The digest ties the checkpoint to this very header; a partial file from another run has a
    // different salt and is refused.
    if (!file.read_at(0, bytes.data(), bytes.size(), got) || !decode(bytes, header, why) ||
        hex_of(header.digest.data(), header.digest.size()) != point.header_digest ||
        point.segments > header.segment_count())
        return -1;
    // With a header of 200 bytes, default segments and 3 kept of more, this is 200 + 3 * (524288 +
    // 16) = 1573112.
    return static_cast<qint64>(header.segment_offset(point.segments));
}

void VaultLib::discard_unfinished(const std::string& out_path) {
    vault::File::remove_unfinished(out_path);
}

std::string VaultLib::file_md5() const {
    std::lock_guard<std::mutex> lock(d->error_mutex);
    return d->md5;
}

std::string VaultLib::file_sha256() const {
    std::lock_guard<std::mutex> lock(d->error_mutex);
    return d->sha256;
}

bool VaultLib::run(int generation, const std::string& key) {
    using namespace vault;
    std::string why;
    // Returns false so that each check can store its reason and leave in one statement.
    auto failed = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(d->error_mutex);
        d->error = text;
        return false;
    };
    if (d->stop)
        return failed("stopped before the start");
    if (!d->config_error.empty())
        return failed(d->config_error);
    const std::string in_path = text_member(d->config, "video_in");
    const std::string out_path = text_member(d->config, "video_out");
    if (in_path.empty() || out_path.empty())
        return failed("bad configuration: \"video_in\" and \"video_out\" must name files");
    if (key.empty())
        return failed("bad configuration: the content key is empty");
    bool keep_cached = false, stream_output = false, checkpoints = false;
    if (!flag_member(d->config, "keep_output_cached", keep_cached))
        return failed("bad configuration: \"keep_output_cached\" must be true or false");
    if (!flag_member(d->config, "stream_output", stream_output))
        return failed("bad configuration: \"stream_output\" must be true or false");
    if (!flag_member(d->config, "checkpoints", checkpoints))
        return failed("bad configuration: \"checkpoints\" must be true or false");
    // This lookup is not const and adds a null member when there is none; metadata_of does not
    // copy it.
    const Json::Value& resume_from = d->config["resume_from"];
    if (!resume_from.isNull() && !resume_from.isString())
        return failed("bad configuration: \"resume_from\" must be a checkpoint text");

    File input;
    SealJob job;
    if (!input.open_read(in_path) || !input.size(job.size))
        return failed(input.error());
    // Compares device and inode, so a link to the input is caught as well. An output that does not
    // exist yet passes.
    if (same_file(in_path, out_path))
        return failed("bad configuration: the output would overwrite the input");
    // The job borrows the input and the stop flag; both outlive the call to seal_file.
    job.input = &input;
    job.out_path = out_path;
    job.generation = generation;
    job.metadata = metadata_of(d->config);
    job.key = key;
    job.stop = &d->stop;
    job.keep_cached = keep_cached;
    if (stream_output) {
        job.output = [this](const unsigned char* data, size_t length, uint64_t total) {
            on_output(data, static_cast<qint64>(length), static_cast<qint64>(total));
        };
        job.output_done = [this](const std::string& sha256_hex) { on_output_complete(sha256_hex); };
    }
    if (checkpoints)
        job.checkpoint = [this](const std::string& checkpoint) { on_checkpoint(checkpoint); };
    // An empty text means a fresh start, the same as no member.
    if (resume_from.isString() && !resume_from.asString().empty()) {
        job.resume_from = resume_from.asString();
        job.resumed = [this](uint64_t kept, uint64_t total, const std::string& part,
                             const std::string& state) {
            on_resumed(static_cast<qint64>(kept), static_cast<qint64>(total), part, state);
        };
    }
    uint64_t reported = 0;
    // Bounded whatever the size: only a report that moves a step further goes out.
    job.progress = [&](uint64_t current, uint64_t total) {
        // With a total of 1000000 a step is 5000 bytes: 4999 gives step 0 and stays silent, 5000
        // gives step 1 and is reported. A jump to 12000 reports once, as step 2.
        const uint64_t step = current * kProgressSteps / total;
        if (step > reported) {
            reported = step;
            on_progress(0, static_cast<qint64>(current), static_cast<qint64>(total));
        }
    };
    Sealed sealed;
    // After a stop request any failure is reported as a stop, whatever reason seal_file gave.
    if (!seal_file(job, sealed, why))
        return failed(d->stop ? "stopped before the end" : why);
    // Stored before the last progress call, so a handler can already read them there. The mutex is
    // free again by then, so reading them does not deadlock.
    d->set_digests(sealed.md5, sealed.sha256);
    const auto total = static_cast<qint64>(sealed.size);
    on_progress(1, total, total);
    return true;
}

}  // namespace uto

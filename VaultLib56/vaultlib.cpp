#include "vaultlib.h"

#include "vaultcipher.h"
#include "vaultfile.h"
#include "vaultformat.h"
#include "vaultpipeline.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <json/json.h>
#include <openssl/crypto.h>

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

std::string metadata_of(const Json::Value& config) {
    Json::Value meta(Json::objectValue);
    for (const char* key : kMetadataKeys) {
        if (config.isMember(key))
            meta[key] = config[key];
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, meta);
}

std::string text_member(const Json::Value& config, const char* key) {
    const Json::Value& value = config[key];
    return value.isString() ? value.asString() : std::string();
}

}  // namespace

struct VaultLib::Private {
    Json::Value config;
    std::string config_error = "bad configuration: no configuration was given";
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::string error;
};

VaultLib::VaultLib() : d(new Private) {}

VaultLib::~VaultLib() {
    delete d;
}

void VaultLib::init_json(const std::string& json) {
    Json::CharReaderBuilder builder;
    std::string why;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value config;
    if (!reader->parse(json.data(), json.data() + json.size(), &config, &why)) {
        d->config_error = "bad configuration: not valid JSON (" + why + ")";
    } else if (!config.isObject()) {
        d->config_error = "bad configuration: not a JSON object";
    } else {
        d->config = config;
        d->config_error.clear();
    }
}

bool VaultLib::start() {
    if (d->config_error.empty() && text_member(d->config, "legacy_key").empty()) {
        std::lock_guard<std::mutex> lock(d->error_mutex);
        d->error =
            "bad configuration: no key for a first-generation file (member \"legacy_key\" missing or empty)";
        return false;
    }
    return run(1, text_member(d->config, "legacy_key"));
}

bool VaultLib::start_uto6(const char* key) {
    return run(2, key ? std::string(key) : std::string());
}

void VaultLib::stop() {
    d->stop = true;
}

std::string VaultLib::error() {
    std::lock_guard<std::mutex> lock(d->error_mutex);
    return d->error;
}

void VaultLib::on_progress(int, qint64, qint64) {}

bool VaultLib::run(int generation, const std::string& key) {
    using namespace vault;
    std::string why;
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

    File input;
    uint64_t size = 0;
    if (!input.open_read(in_path) || !input.size(size))
        return failed(input.error());
    if (same_file(in_path, out_path))
        return failed("bad configuration: the output would overwrite the input");

    Header header;
    header.generation = static_cast<uint8_t>(generation);
    header.plain_size = size;
    header.metadata = metadata_of(d->config);
    Keys keys;
    if (header.segment_count() > (uint64_t(1) << 32))
        return failed("the input file is too large");
    if (!randomize(header) || !derive_keys(key, header, keys))
        return failed("the cryptographic library failed to set up the keys");
    header.key_check = keys.check;
    const std::vector<unsigned char> head = encode(header);
    const Ciphers ciphers = make_ciphers(header, keys, kWorkers);
    OPENSSL_cleanse(keys.aes.data(), keys.aes.size());

    File output;
    if (!output.create_beside(out_path))
        return failed(output.error());
    const uint64_t total = header.file_size();
    uint64_t reported = 0;
    PipelineJob job;
    job.input = &input;
    job.output = &output;
    job.count = header.segment_count();
    job.buffer_size = header.segment_size + kTagSize;
    job.in_offset = [&](uint64_t i) { return i * header.segment_size; };
    job.in_length = [&](uint64_t i) { return header.plain_length(i); };
    job.short_input_error = "the input file got shorter while it was being read";
    job.transform = [&](int worker, uint64_t i, unsigned char* buf, size_t len, size_t& out_len,
                        std::string& error) {
        out_len = len + kTagSize;
        if (ciphers[worker]->seal(i, buf, len))
            return true;
        error = "the cryptographic library failed to encrypt";
        return false;
    };
    job.progress = [&](uint64_t done) {
        const uint64_t current = header.segment_offset(done);
        const uint64_t step = current * kProgressSteps / total;
        if (current < total && step > reported) {
            reported = step;
            on_progress(0, static_cast<qint64>(current), static_cast<qint64>(total));
        }
    };
    job.stop = &d->stop;

    bool ok = !ciphers.empty() && output.reserve(total) && output.write_all(head.data(), head.size());
    why = ok ? std::string() : (ciphers.empty() ? "the cryptographic library is not usable" : output.error());
    ok = ok && run_pipeline(job, why);
    // A source that changed under the run gives a file that matches neither state.
    uint64_t size_now = size;
    if (ok && (!input.size(size_now) || size_now != size)) {
        ok = false;
        why = size_now < size ? "the input file got shorter while it was being read"
                              : "the input file grew while it was being read";
    }
    if (!output.close() && ok) {
        ok = false;
        why = output.error();
    }
    if (ok && !rename_over(output.path(), out_path, why))
        ok = false;
    if (!ok) {
        remove_file(output.path());
        return failed(d->stop ? "stopped before the end" : why);
    }
    on_progress(1, static_cast<qint64>(total), static_cast<qint64>(total));
    return true;
}

}  // namespace uto

#pragma once
// The SHA-256 of a whole local file, read on a thread of its own while the
// caller goes on: an upload sends the file's bytes meanwhile and declares the
// digest with its last ones, instead of reading the file twice in a row.
#include <atomic>
#include <functional>
#include <future>
#include <string>

namespace upload {

class LocalFile;

class BackgroundDigest {
public:
    // Starts at once; where no thread can be had, the digest is read by the
    // first wait instead.
    explicit BackgroundDigest(const LocalFile& file);
    // Stops the reading and waits for its thread.
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // The raw 32 bytes; false with the reason in `error` when the file cannot be
    // read, and false with an empty `error` once `cancelled` turns true.
    bool wait(std::string& raw_out, std::string& error, const std::function<bool()>& cancelled);

private:
    struct Result {
        bool ok = false;
        std::string digest;
        std::string error;
    };

    const LocalFile& m_file;
    std::atomic<bool> m_stop{false};
    std::future<Result> m_result;
};

}  // namespace upload

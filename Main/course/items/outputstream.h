#pragma once
// The protected file on its way from the encryption to the upload: the
// encryption pushes every byte it writes, the upload module reads them in
// order. A bounded buffer between the two: with a reader attached the writer
// waits for room, so a slow upload slows the encryption instead of filling
// memory; with no reader yet it keeps the first bytes and, once the buffer is
// full, goes on alone (the upload then sends the finished file from disk).
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <memory>
#include "share/iupstream.h"

class OutputStream final : public share::IUpStream {
public:
    // 8 MiB: two files go through side by side, and with 16 MiB each
    // utopublish's peak went from 89 to 174 MiB at the same speed.
    explicit OutputStream(size_t capacity = 8u << 20);
    ~OutputStream() override;

    // The writer's side, from the encryption's threads, one at a time.
    // Before the first push of a run that went on with an unfinished file: its
    // first `kept` of `total` bytes are in `part_path` (the reader takes them
    // from there), with this SHA-256 state.
    void start_at(int64_t kept, int64_t total, const std::string& part_path, const std::string& sha256_state);
    void push(const unsigned char* data, int64_t length, int64_t total);
    // Every byte was pushed, and they make the whole file with this SHA-256 (hex).
    void complete(const std::string& sha256_hex);
    // The file is complete on disk with this SHA-256 (hex).
    void finish(const std::string& sha256_hex);
    // The program gives the file up (a stop, a failed encryption): both sides
    // stop waiting, and the reader learns that no file will come.
    void close();

    bool attach() override;
    int64_t length(int wait_ms) override;
    int64_t read(char* buffer, int64_t capacity, int wait_ms) override;
    bool finished(std::string& sha256_hex, int wait_ms) override;
    void detach() override;
    bool whole(std::string& sha256_hex, int wait_ms) override;
    int64_t first_offset() override;
    int64_t kept(int64_t offset, char* buffer, int64_t capacity) override;
    std::string kept_sha256_state() override;

private:
    // Bytes that will never reach the reader: it left, or never came in time.
    void drop_locked();
    // Waits for `done` (or a close) and gives the digest: false on a timeout, ""
    // when the file was given up.
    bool wait_for(const bool& done, std::string& sha256_hex, int wait_ms);

    std::mutex m_lock;
    std::condition_variable m_changed;
    // Not cleared first: its pages are touched by the encryption's thread, as it fills them.
    std::unique_ptr<char[]> m_ring;
    const size_t m_capacity;
    size_t m_start = 0;  // of the oldest byte in the ring
    size_t m_used = 0;
    int64_t m_total = -1;
    bool m_attached = false;
    bool m_dropped = false;
    bool m_closed = false;
    bool m_complete = false;  // every byte was pushed
    bool m_finished = false;  // and the file is on disk
    std::string m_sha256;
    int64_t m_first = 0;   // the file offset of the first byte pushed
    int m_kept_file = -1;  // the unfinished file the bytes before it are read from
    std::string m_kept_sha256;
};

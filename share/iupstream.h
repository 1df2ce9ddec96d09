#pragma once
// The bytes of a file the program is still writing, handed over in order from
// the first, so that its upload can go along with the writing. One reader, on
// any thread; no call waits longer than the `wait_ms` it is given.
#include <cstdint>
#include <string>

namespace share {

class IUpStream {
public:
    // What length() and read() give instead of a count.
    static constexpr int64_t not_yet = 0;
    static constexpr int64_t end = -1;     // every byte was read
    static constexpr int64_t broken = -2;  // the program gave the file up, or the reader left

    virtual ~IUpStream() = default;
    // Claims the stream for its reader; false when the writing went on without
    // one. The file is then sent from the disk once finished() says it is there.
    virtual bool attach() = 0;
    // The file's final size once the writing has begun, not_yet or broken.
    virtual int64_t length(int wait_ms) = 0;
    // Copies up to `capacity` of the next bytes: their count, not_yet, end or broken.
    virtual int64_t read(char* buffer, int64_t capacity, int wait_ms) = 0;
    // False while the writing goes on. Then true, with the SHA-256 of the file
    // (64 lower-case hex characters) once it is complete on the disk, or with ""
    // when it never will be.
    virtual bool finished(std::string& sha256_hex, int wait_ms) = 0;
    // The reader stops reading: the writer goes on without waiting for it.
    virtual void detach() = 0;
    // As finished(), but true as soon as the bytes handed over make the whole file,
    // which may still be on its way to the disk: enough for a reader that took
    // every byte from the stream, not for one that opens the file.
    virtual bool whole(std::string& sha256_hex, int wait_ms) = 0;

    // Added later; operations are only ever appended here.
    // Once length() is known: the offset in the file of the first byte read()
    // gives. Above 0 when the writing went on with a file an earlier run had
    // begun: the bytes before it are there already, and kept() reads them.
    virtual int64_t first_offset() { return 0; }
    // Copies up to `capacity` of the bytes before first_offset() from `offset`:
    // their count, or broken when they cannot be read.
    virtual int64_t kept(int64_t /*offset*/, char* /*buffer*/, int64_t /*capacity*/) { return broken; }
    // The SHA-256 state of the bytes before first_offset() (the text of
    // share::DigestState, share/digeststate.h); empty when there are none.
    virtual std::string kept_sha256_state() { return {}; }
};

}  // namespace share

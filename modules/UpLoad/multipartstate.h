#pragma once
// What the program keeps of a multipart upload between runs, so that a later
// run goes on with it instead of sending the file again: the store's upload
// id, the part size, and the store's time of the upload's start. It holds no
// secret and no byte of the file. Its text is
//     uto-multipart 1 id=<upload id> part=<bytes> started=<seconds, -1: unknown>
// The object key is the program's own (the item's object name).
#include <cstdint>
#include <string>

namespace upload {

struct MultipartState {
    std::string upload_id;
    int64_t part_size = 0;
    long long started = -1;

    std::string text() const;
    // False (and `out` unchanged) for anything but a text of text().
    static bool parse(const std::string& text, MultipartState& out);
};

// An upload id travels in addresses: only plain characters, and not too many.
bool plain_upload_id(const std::string& id);

}  // namespace upload

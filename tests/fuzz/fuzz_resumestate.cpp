// The texts an encryption or an upload that goes on takes up again from
// where it stood: a checkpoint of the protected file's writer, the MD5 and
// SHA-256 states it carries (share::DigestState), and what is kept of an open
// multipart upload in object storage.
#include <cstdint>
#include <string>
#include "fuzzcheck.h"
#include "multipartstate.h"
#include "share/digeststate.h"
#include "vaultcheckpoint.h"

using share::DigestState;

namespace {

void resume(DigestState::Kind kind, const std::string& text) {
    DigestState state(kind);
    const std::string fresh = state.text();
    if (!state.resume(text)) {
        FUZZ_CHECK(state.text() == fresh);  // a malformed text leaves the state as it was
        return;
    }
    DigestState again(kind);
    FUZZ_CHECK(again.resume(state.text()) && again.hex() == state.hex() && again.bytes() == state.bytes());
    state.update(text.data(), text.size());
    FUZZ_CHECK(state.hex().size() == (kind == DigestState::kMd5 ? 32u : 64u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    resume(DigestState::kMd5, text);
    resume(DigestState::kSha256, text);

    // A kept upload is taken only as the text it was written as, with an id fit for an address.
    upload::MultipartState upload;
    if (upload::MultipartState::parse(text, upload))
        FUZZ_CHECK(upload.text() == text && upload::plain_upload_id(upload.upload_id) &&
                   upload.part_size > 0);

    uto::vault::Checkpoint checkpoint;
    if (!uto::vault::Checkpoint::decode(text, checkpoint))
        return 0;
    uto::vault::Checkpoint again;
    FUZZ_CHECK(uto::vault::Checkpoint::decode(checkpoint.encode(), again));
    FUZZ_CHECK(again.tag == checkpoint.tag && again.header_digest == checkpoint.header_digest &&
               again.segments == checkpoint.segments && again.md5 == checkpoint.md5 &&
               again.sha256 == checkpoint.sha256);
    return 0;
}

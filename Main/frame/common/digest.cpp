/*
 * Computes MD5, SHA-1 and SHA-256 digests with OpenSSL's EVP functions, as lowercase hex for texts
 * and files and as a block-wise content hash in URL-safe Base64. The hex file digests share
 * digest_file, which reads a file once and feeds every context handed to it, and finish, which
 * turns a context into text. content_hash uses the Sha1 class instead, restarting it for each
 * block. File functions report failure with empty strings, which no real digest equals.
 */
#include "frame/common/digest.h"

#include <cstring>
#include <memory>
#include <vector>
#include <QFile>
#include "frame/common/base64.h"

namespace uto {

namespace {

// Two digits per byte, high half first: 0x3C becomes "3c".
std::string to_hex(const unsigned char* bytes, unsigned count) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(count * 2, '0');
    for (unsigned i = 0; i < count; ++i) {
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return hex;
}

// Reads the whole of `count` bytes unless the file ends or fails first.
qint64 read_fully(QFile& file, char* buffer, qint64 count) {
    // A single read may return fewer bytes than asked, so it repeats; a result below `count` means
    // the file ended or failed.
    qint64 done = 0;
    while (done < count) {
        const qint64 got = file.read(buffer + done, count - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

}  // namespace

std::string md5_text(const char* text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // A null text gives the same digest as an empty one.
    const char* bytes = text ? text : "";
    EVP_Digest(bytes, strlen(bytes), digest, &length, EVP_md5(), nullptr);
    return to_hex(digest, length);
}

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds the whole file to every context; false when it cannot be read.
bool digest_file(const std::string& utf8_path, const std::vector<EVP_MD_CTX*>& contexts) {
    if (utf8_path.empty())
        return false;
    QFile file(QString::fromStdString(utf8_path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        // Negative is a read error, zero the end of the file; an empty file therefore succeeds.
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (EVP_MD_CTX* context : contexts) EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got));
    }
}

// Finalizing ends the context's calculation, so call this once per context.
std::string finish(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return to_hex(digest, length);
}

}  // namespace

namespace {

std::string one_digest(const std::string& utf8_path, const EVP_MD* kind) {
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), kind, nullptr);
    return digest_file(utf8_path, {context.get()}) ? finish(context.get()) : std::string();
}

}  // namespace

std::string md5_file(const std::string& utf8_path) {
    return one_digest(utf8_path, EVP_md5());
}

std::string sha256_file(const std::string& utf8_path) {
    return one_digest(utf8_path, EVP_sha256());
}

FileDigests file_digests(const std::string& utf8_path) {
    Context md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Context sha256(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr);
    // Both digests come from one pass over the file, and either both are filled or neither.
    if (!digest_file(utf8_path, {md5.get(), sha256.get()}))
        return {};
    return {finish(md5.get()), finish(sha256.get())};
}

Sha1::Sha1() : context(EVP_MD_CTX_new()) {
    reset();
}

Sha1::~Sha1() {
    EVP_MD_CTX_free(context);
}

void Sha1::reset() {
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
}

void Sha1::update(const unsigned char* data, unsigned count) {
    EVP_DigestUpdate(context, data, count);
}

// Keeps the result in `digest` for get_hash and starts afresh, so the next update begins a new
// hash.
void Sha1::final() {
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    reset();  // the working state does not outlive the result
}

void Sha1::get_hash(unsigned char out[20]) const {
    memcpy(out, digest, 20);
}

std::string content_hash(const std::string& utf8_path) {
    QFile file(QString::fromStdString(utf8_path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const qint64 size = file.size();
    // Rounds up to whole blocks. The shift by 22 divides by 4 MiB and must agree with
    // kContentHashBlock: 4194304 bytes make one block, 4194305 make two. An empty file counts as
    // one block.
    const qint64 blocks = size <= kContentHashBlock ? 1 : ((size - 1) >> 22) + 1;
    if (blocks > kContentHashMaxBlocks)
        return {};

    std::vector<char> buffer(
        static_cast<size_t>(std::min<qint64>(kContentHashBlock, std::max<qint64>(size, 1))));
    std::vector<unsigned char> digests(static_cast<size_t>(blocks) * 20);
    Sha1 sha1;
    for (qint64 block = 0; block < blocks; ++block) {
        // The last block takes the rest: 10 MiB are read as 4, 4 and 2 MiB.
        const qint64 want = std::min<qint64>(kContentHashBlock, size - block * kContentHashBlock);
        if (read_fully(file, buffer.data(), want) != want)
            return {};
        sha1.update(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned>(want));
        sha1.final();
        sha1.get_hash(&digests[static_cast<size_t>(block) * 20]);
    }

    // One leading byte and a 20-byte SHA-1; the leading byte differs between single-block and
    // multi-block files.
    unsigned char key[21];
    if (blocks == 1) {
        key[0] = 0x16;
        memcpy(key + 1, digests.data(), 20);
    } else {
        key[0] = 0x96;
        // Hashes the joined block digests in file order, 60 bytes for three blocks.
        sha1.update(digests.data(), static_cast<unsigned>(digests.size()));
        sha1.final();
        sha1.get_hash(key + 1);
    }
    // 21 bytes divide evenly by three, giving 28 characters without padding.
    return base64url(key, sizeof key);
}

}  // namespace uto

/*
 * Reads byte ranges of one opened file and turns them into digests. open() takes the descriptor
 * and records the size, read() walks a range with pread and hands each block to a callback, and
 * md5() and sha256() feed those blocks to OpenSSL through digest_range(). pread carries its own
 * offset and each call has its own buffer, so threads can read different ranges of one open
 * LocalFile at the same time.
 */
#include "localfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "outcome.h"
#include "storagesigner.h"

namespace upload {

namespace {

constexpr size_t block_size = 1 << 20;

// Runs `message` over a range and writes its digest to `raw_out`.
bool digest_range(const LocalFile& file, const EVP_MD* message, int64_t offset, int64_t length,
                  std::string& raw_out, std::string& error, const std::function<bool()>& stop) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A digest the library refuses (an algorithm a FIPS setup forbids) is a
    // local failure, never an empty digest sent as if it were one.
    bool digested = ctx && EVP_DigestInit_ex(ctx, message, nullptr) == 1;
    // If the digest could not be started, the && skips the read altogether. A failed update does
    // not stop the read: the remaining blocks just go by without being hashed.
    bool ok = digested && file.read(
                              offset, length,
                              [ctx, &digested](const unsigned char* data, size_t size) {
                                  digested = digested && EVP_DigestUpdate(ctx, data, size) == 1;
                              },
                              error, stop);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    digested = digested && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
    EVP_MD_CTX_free(ctx);
    // A digest failure replaces whatever error the read left. `raw_out` is written only when both
    // the hashing and the read succeeded.
    if (!digested) {
        error = text::digest_failed();
        return false;
    }
    if (ok) {
        raw_out.assign(reinterpret_cast<const char*>(digest), size);
    }
    return ok;
}

}  // namespace

std::string read_failure(int err, const std::string& path) {
    std::string reason;
    switch (err) {
        // Not an errno value: read() passes 0 when pread meets the end of the file before the
        // range is complete.
        case 0:
            reason = "文件在上传过程中变短了";
            break;
        case ENOENT:
            reason = "文件不存在";
            break;
        case EACCES:
        case EPERM:
            reason = "没有读取权限";
            break;
        case EISDIR:
            reason = "不是普通文件";
            break;
        default:
            reason = std::string("读取出错（") + std::strerror(err) + "）";
    }
    return text::read_failed() + reason + "：" + path;
}

LocalFile::~LocalFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool LocalFile::open(const std::string& path, std::string& error) {
    m_path = path;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        error = read_failure(errno, path);
        return false;
    }
    struct stat info;
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = read_failure(EISDIR, path);
        ::close(m_fd);
        // Keeps the destructor from closing the descriptor a second time, when its number may
        // already belong to another file.
        m_fd = -1;
        return false;
    }
    m_size = info.st_size;
    return true;
}

bool LocalFile::read(int64_t offset, int64_t length,
                     const std::function<void(const unsigned char*, size_t)>& use, std::string& error,
                     const std::function<bool()>& stop) const {
    // A range of 2.5 MiB gets a 1 MiB buffer and, when pread fills it, arrives as blocks of 1, 1
    // and 0.5 MiB. The buffer is reused, so `use` must be done with the data before it returns.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<int64_t>(length, block_size)));
    error.clear();
    while (length > 0) {
        if (stop && stop()) {
            return false;
        }
        size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buffer.size())));
        ssize_t got = pread(m_fd, buffer.data(), want, offset);
        // A signal came before any byte was read: offset and length are unchanged, so the same
        // block is asked for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = read_failure(got < 0 ? errno : 0, m_path);
            return false;
        }
        use(buffer.data(), static_cast<size_t>(got));
        offset += got;
        length -= got;
    }
    return true;
}

bool LocalFile::md5(int64_t offset, int64_t length, std::string& base64_out, std::string& raw_out,
                    std::string& error) const {
    if (!digest_range(*this, EVP_md5(), offset, length, raw_out, error, {})) {
        return false;
    }
    base64_out = base64(reinterpret_cast<const unsigned char*>(raw_out.data()), raw_out.size());
    return true;
}

bool LocalFile::sha256(std::string& raw_out, std::string& error, const std::function<bool()>& stop) const {
    return digest_range(*this, EVP_sha256(), 0, m_size, raw_out, error, stop);
}

}  // namespace upload

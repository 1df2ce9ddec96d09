#include "localfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "storagesigner.h"

namespace upload {

LocalFile::~LocalFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool LocalFile::open(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        return false;
    }
    struct stat info;
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = info.st_size;
    return true;
}

std::string LocalFile::md5_base64(int64_t offset, int64_t length) const {
    std::vector<unsigned char> buffer(1 << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    bool ok = true;
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buffer.size())));
        ssize_t got = pread(m_fd, buffer.data(), want, offset);
        if (got <= 0) {
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(got));
        offset += got;
        length -= got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    return ok ? base64(digest, size) : std::string();
}

}  // namespace upload

#pragma once
// Uploads and stored files in a folder: "<area>/<key>" once published,
// "partial/<area>/<key>" while the upload goes on.
#include "filestore.h"

namespace utoserver {

class FolderStore : public FileStore {
public:
    explicit FolderStore(std::string folder) : m_folder(std::move(folder)) {}
    bool prepare(std::string& error) override;
    // Its folders are there and writable (a shared folder not mounted has none).
    bool reachable() override;
    int64_t stored(const StoredUpload& upload) override;
    std::unique_ptr<StoreWrite> append(const StoredUpload& upload, int64_t offset, StreamDigest* digest,
                                       int& status) override;
    bool carries_digest() const override { return false; }
    std::string digest(const StoredUpload& upload, int64_t bytes) override;
    int publish(const StoredUpload& upload) override;
    void unpublish(const StoredUpload& upload) override;
    bool remove(const std::string& area, const std::string& key) override;
    int64_t size(const std::string& area, const std::string& key) override;
    bool read(const std::string& area, const std::string& key, int64_t first, int64_t count,
              const std::function<bool(const char*, size_t)>& sink) override;
    int open_file(const std::string& area, const std::string& key) override;

private:
    std::string complete_path(const std::string& area, const std::string& key) const;
    std::string partial_path(const std::string& area, const std::string& key) const;

    std::string m_folder;
};

}  // namespace utoserver

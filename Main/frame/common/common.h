#pragma once
#include "share/icommon.h"

namespace uto {

// The helper service offered to the program and the modules.
class Common : public share::ICommon {
public:
    std::string computer_name() override;
    std::string os_user_name() override;
    std::string reserved() override;
    std::string os_version() override;
    std::string machine_address() override;
    std::string data_dir(const char* name) override;
    std::string md5_text(const char* text) override;
    std::string md5_file(const char* path) override;
    bool clear_dir(const char* path) override;
    bool make_path(const char* path) override;
    QStringList list_entries(const QString& dir, bool recurse, int depth) override;
    std::string new_uuid() override;
    std::string base64_text(const char* text) override;
};

// A fresh UUID text without braces (36 characters).
QString new_uuid_text();

}  // namespace uto

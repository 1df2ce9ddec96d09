/*
 * Abstract set of helpers that a module reaches through IMgr::common(). Most calls take
 * NUL-terminated text and return a std::string the caller owns; the directory listing uses Qt
 * types instead.
 */
#pragma once
#include <string>
#include <QString>
#include <QStringList>

namespace share {

// Stateless helpers: machine facts, digests, directories, identifiers.
class ICommon {
public:
    virtual ~ICommon() = default;
    virtual std::string computer_name() = 0;
    virtual std::string os_user_name() = 0;
    virtual std::string reserved() = 0;
    virtual std::string os_version() = 0;
    virtual std::string machine_address() = 0;
    virtual std::string data_dir(const char* name) = 0;
    // Without a length parameter, text containing a zero byte cannot be passed whole.
    virtual std::string md5_text(const char* text) = 0;
    virtual std::string md5_file(const char* path) = 0;
    virtual bool clear_dir(const char* path) = 0;
    virtual bool make_path(const char* path) = 0;
    virtual QStringList list_entries(const QString& dir, bool recurse, int depth) = 0;
    virtual std::string new_uuid() = 0;
    virtual std::string base64_text(const char* text) = 0;
};

}  // namespace share

/*
 * Fills in a reply: its header fields, whose names match in any case, and its content, either text
 * in memory or part of an open file.
 */
#include "reply.h"
#include <strings.h>
#include <unistd.h>
#include <algorithm>

namespace utoserver {

// Removing the old field first leaves one per name, so setting "content-type" replaces
// "Content-Type".
void Reply::set(const std::string& name, const std::string& value) {
    erase(name);
    fields.emplace_back(name, value);
}

std::string Reply::header(const std::string& name) const {
    for (const auto& [field, value] : fields)
        if (::strcasecmp(field.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

void Reply::erase(const std::string& name) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&name](const auto& field) {
                                    return ::strcasecmp(field.first.c_str(), name.c_str()) == 0;
                                }),
                 fields.end());
}

void Reply::content(std::string text, const std::string& type) {
    body = std::move(text);
    set("Content-Type", type);
}

void Reply::text(int code, std::string text) {
    status = code;
    content(std::move(text), "text/plain; charset=utf-8");
}

// Takes over `fd`, which the caller must not close: the last copy of the reply to let go of it
// does. Text set earlier is dropped, and `length` counts the bytes to send from `offset`, not the
// file's size.
void Reply::send_file(int fd, int64_t offset, int64_t count, const std::string& type) {
    file = std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    file_offset = offset;
    length = count;
    body.clear();
    set("Content-Type", type);
}

}  // namespace utoserver

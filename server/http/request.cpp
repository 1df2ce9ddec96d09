/*
 * Looks header fields up by name without regard to case, walking them in the order they are
 * stored.
 */
#include "request.h"
#include <strings.h>

namespace utoserver {

bool Request::has(const char* name) const {
    for (const auto& [field, value] : fields)
        if (::strcasecmp(field.c_str(), name) == 0)
            return true;
    return false;
}

std::string Request::header(const char* name) const {
    for (const auto& [field, value] : fields)
        if (::strcasecmp(field.c_str(), name) == 0)
            return value;
    return {};
}

std::string Request::header_list(const char* name) const {
    std::string list;
    // An empty value adds no comma while the list is still empty: "" then "a" gives "a".
    for (const auto& [field, value] : fields)
        if (::strcasecmp(field.c_str(), name) == 0)
            list += (list.empty() ? "" : ",") + value;
    return list;
}

}  // namespace utoserver

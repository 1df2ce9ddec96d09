#pragma once
// One page of a store's ListParts answer, read as hostile input: the parts a
// multipart upload holds (number, size, ETag) and where the next page starts.
#include <cstdint>
#include <string>
#include <vector>

namespace upload {

struct ListedPart {
    int number = 0;
    int64_t size = 0;
    std::string etag;  // plain: no quotes, lower case
};

struct PartPage {
    std::vector<ListedPart> parts;
    bool truncated = false;  // more parts follow from next_marker on
    int next_marker = 0;
};

// The parts after `marker` that a page lists. False for a page that is not a
// ListParts answer we can follow: a part number outside (marker, max_parts] or
// not above the one listed before it, a size that is no number or beyond a
// part's largest, a missing ETag, or a truncated page whose next page would
// not start after this one's parts.
bool parse_part_page(const std::string& body, int marker, PartPage& out);

}  // namespace upload

#include "partlisting.h"

#include "storagesigner.h"

namespace upload {

bool parse_part_page(const std::string& body, int marker, PartPage& out) {
    if (body.find("<ListPartsResult") == std::string::npos)
        return false;
    PartPage page;
    // Each part once, in order: the pages of one upload hold at most max_parts parts together.
    long long last = marker;
    for (const std::string& part : xml_elements(body, "Part")) {
        long long number = 0, size = 0;
        ListedPart listed;
        listed.etag = xml_etag(xml_value(part, "ETag"));
        if (!decimal(xml_value(part, "PartNumber"), max_parts, number) || number <= last ||
            !decimal(xml_value(part, "Size"), max_part_size, size) || listed.etag.empty())
            return false;
        last = number;
        listed.number = static_cast<int>(number);
        listed.size = size;
        page.parts.push_back(listed);
    }
    const std::string truncated = xml_value(body, "IsTruncated");
    if (truncated != "true" && truncated != "false" && !truncated.empty())
        return false;
    page.truncated = truncated == "true";
    if (page.truncated) {
        long long next = 0;
        const std::string named = xml_value(body, "NextPartNumberMarker");
        // A store that names no next marker goes on after the last part it listed.
        if (named.empty() ? page.parts.empty() : !decimal(named, max_parts, next))
            return false;
        page.next_marker = named.empty() ? page.parts.back().number : static_cast<int>(next);
        if (page.next_marker < last || page.next_marker <= marker || page.next_marker >= max_parts)
            return false;
    }
    out = page;
    return true;
}

}  // namespace upload

// What viewers and publishers send the viewers' operations, read as those
// operations read a body: an access code as typed, a new viewer's names, the
// filter of the watch records and of their CSV export; and every text of the
// body as a cell of an exported CSV, read back as a spreadsheet reads it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzzcheck.h"
#include "jsonutil.h"
#include "viewers/codes.h"
#include "viewers/csv.h"
#include "viewers/students.h"
#include "viewers/watchrecords.h"

using namespace utoserver;

namespace {

const std::string kCodeLetters = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

void read_code(const std::string& typed) {
    const std::string code = viewers::normal_form(typed);
    std::string lower = typed;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    FUZZ_CHECK(viewers::normal_form(lower) == code);
    if (code.empty())
        return;
    FUZZ_CHECK(code.size() == 20 && code.find_first_not_of(kCodeLetters) == std::string::npos);
    FUZZ_CHECK(viewers::normal_form(code) == code);
    FUZZ_CHECK(viewers::normal_form(code.substr(0, 5) + "-" + code.substr(5, 5) + " " + code.substr(10)) ==
               code);
}

// A name or display name: within `most` bytes, no blank around it, no control
// character (C0, DEL, or C1 as UTF-8).
bool plain(const std::string& text, size_t most) {
    if (text.size() > most || (!text.empty() && (text.front() == ' ' || text.back() == ' ')))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && i + 1 < text.size() && (text[i + 1] & 0xe0) == 0x80))
            return false;
    }
    return json::valid_utf8(text);
}

// The fields of one CSV record, every one quoted (RFC 4180), or false.
bool read_record(const std::string& text, std::vector<std::string>& fields) {
    fields.clear();
    for (size_t at = 0;;) {
        if (at >= text.size() || text[at] != '"')
            return false;
        std::string field;
        for (++at;; ++at) {
            if (at >= text.size())
                return false;
            if (text[at] == '"' && text.compare(at, 2, "\"\"") == 0) {
                field += '"';
                ++at;
            } else if (text[at] == '"') {
                ++at;
                break;
            } else {
                field += text[at];
            }
        }
        fields.push_back(field);
        if (text.compare(at, std::string::npos, "\r\n") == 0)
            return true;
        if (at >= text.size() || text[at] != ',')
            return false;
        ++at;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Json::Value body;
    if (!json::parse(std::string(reinterpret_cast<const char*>(bytes), size), body) || !body.isObject())
        return 0;
    read_code(json::text(body, "code").value_or(""));

    viewers::NewViewer viewer;
    if (viewers::read_names(body, viewer).ok())
        FUZZ_CHECK(viewer.name.size() >= 2 && plain(viewer.name, 64) && !viewer.display_name.empty() &&
                   plain(viewer.display_name, 64));

    for (int64_t most : {int64_t(500), int64_t(50000)}) {
        viewers::RecordFilter filter;
        if (!viewers::read_filter(body, most, filter).ok())
            continue;
        FUZZ_CHECK(filter.limit >= 1 && filter.limit <= most && filter.viewer >= 0 && filter.from >= 0 &&
                   filter.to >= 0 && filter.before_id >= 0 && filter.course.size() <= 128);
    }

    // A cell reads back as the text, and never as a formula.
    std::vector<std::string> texts, cells;
    for (const std::string& key : body.getMemberNames())
        if (body[key].isString())
            texts.push_back(body[key].asString());
    if (texts.empty())
        return 0;
    FUZZ_CHECK(read_record(viewers::csv::row(texts), cells) && cells.size() == texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool formula =
            !texts[i].empty() && std::string("=+-@\t\r").find(texts[i][0]) != std::string::npos;
        FUZZ_CHECK(cells[i] == (formula ? "'" : "") + texts[i]);
    }
    return 0;
}

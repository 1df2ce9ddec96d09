// A JSON operation's body as the course server reads it: measured on its text
// before a tree is built, checked for UTF-8, parsed with its texts checked
// (no NUL, no lone surrogate), then laid over a catalogue node and a file
// record as the operations that store them do.
#include <json/json.h>
#include <cstdint>
#include <string>
#include "bounds.h"
#include "fuzzcheck.h"
#include "jsonutil.h"
#include "records.h"

using namespace utoserver;

namespace {

// The values of a tree, each element, member and container counted once, and its nesting.
void count(const Json::Value& value, int depth, size_t& values, int& deepest) {
    ++values;
    if (!value.isArray() && !value.isObject())
        return;
    deepest = std::max(deepest, depth + 1);
    for (const Json::Value& child : value) count(child, depth + 1, values, deepest);
}

void texts_are_plain(const Json::Value& value) {
    if (value.isString()) {
        const std::string text = value.asString();
        FUZZ_CHECK(json::valid_utf8(text) && text.find('\0') == std::string::npos);
    }
    if (value.isObject())
        for (const std::string& name : value.getMemberNames())
            FUZZ_CHECK(json::valid_utf8(name) && name.find('\0') == std::string::npos);
    if (value.isArray() || value.isObject())
        for (const Json::Value& child : value) texts_are_plain(child);
}

void overlay(const records::Columns& columns, const Json::Value& body) {
    Json::Value record = records::blank(columns);
    if (!records::overlay(record, body, columns).ok())
        return;
    FUZZ_CHECK(record.size() == columns.size());
    for (const records::Column& column : columns)
        FUZZ_CHECK(column.integer ? record[column.name].isInt64() : record[column.name].isString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const json::Measure measured = json::measure(text);
    // Refused before a tree is built, as an operation refuses it.
    if (measured.depth > kMaxJsonDepth || measured.values > kMaxJsonValues || !json::valid_utf8(text))
        return 0;
    Json::Value body;
    if (!json::parse(text, body))
        return 0;
    // The measure bounds what the tree costs.
    size_t values = 0;
    int depth = 0;
    count(body, 0, values, depth);
    FUZZ_CHECK(values <= measured.values);
    FUZZ_CHECK(depth <= measured.depth);
    texts_are_plain(body);
    if (!body.isObject())
        return 0;
    overlay(records::node_columns(), body);
    overlay(records::file_columns(), body);
    for (const std::string& name : body.getMemberNames()) {
        json::integer(body, name.c_str());
        json::text(body, name.c_str());
    }
    return 0;
}

#pragma once
// JSON text from outside (a configuration, a protected file's header): the
// parser throws past its depth limit, which must end in a refusal with a
// reason, never in an abort.
#include <json/json.h>

#include <memory>
#include <string>

namespace uto::vault {

inline bool parse_json(const std::string& text, Json::Value& value, std::string& why) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &why);
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

}  // namespace uto::vault

#include "records.h"
#include <stdexcept>
#include "jsonutil.h"

namespace utoserver::records {

const Columns& node_columns() {
    static const Columns columns = {
        {"uuid", false},      {"parent_uuid", false}, {"category", true},  {"name", false},
        {"discrible", false}, {"status", true},       {"on_sale", true},   {"order_num", true},
        {"file_path", false}, {"preimg_uuid", false}, {"files_num", true}, {"files_size", true},
        {"remark1", false},   {"remark2", false},
    };
    return columns;
}

const Columns& file_columns() {
    static const Columns columns = {
        {"uuid", false},         {"course_uuid", false}, {"name", false},       {"md5", false},
        {"src_md5", false},      {"size", true},         {"duration", true},    {"on_sale", true},
        {"discrible", false},    {"status", true},       {"order_num", true},   {"file_path", false},
        {"file_type", true},     {"uto_path", false},    {"upload_key", false}, {"upload_finished", true},
        {"download_url", false}, {"preimg_uuid", false},
    };
    return columns;
}

std::string column_list(const Columns& columns, const std::string& table) {
    const std::string prefix = table.empty() ? "" : table + ".";
    std::string out;
    for (const auto& c : columns) out += (out.empty() ? "" : ", ") + prefix + c.name;
    return out;
}

std::string assignments(const Columns& columns, int first_param) {
    std::string out;
    for (const auto& c : columns)
        out += (out.empty() ? "" : ", ") + std::string(c.name) + " = ?" + std::to_string(first_param++);
    return out;
}

std::string placeholders(const Columns& columns, int first_param) {
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i)
        out += (out.empty() ? "?" : ", ?") + std::to_string(first_param++);
    return out;
}

int parameter_of(const Columns& columns, const char* name, int first_param) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (std::string(columns[i].name) == name)
            return first_param + static_cast<int>(i);
    throw std::logic_error(std::string("no column ") + name);
}

Json::Value blank(const Columns& columns) {
    Json::Value record(Json::objectValue);
    for (const auto& c : columns) record[c.name] = c.integer ? Json::Value(0) : Json::Value("");
    return record;
}

Json::Value read_row(const Stmt& row, const Columns& columns, int first_column) {
    Json::Value record(Json::objectValue);
    for (const auto& c : columns) {
        if (c.integer)
            record[c.name] = Json::Int64(row.int64(first_column));
        else
            record[c.name] = row.text(first_column);
        ++first_column;
    }
    return record;
}

Status overlay(Json::Value& record, const Json::Value& request, const Columns& columns) {
    for (const auto& c : columns) {
        if (!request.isObject() || !request.isMember(c.name) || request[c.name].isNull())
            continue;
        if (c.integer) {
            if (auto v = json::integer(request, c.name))
                record[c.name] = Json::Int64(*v);
            else
                return fail(400, std::string("字段 ") + c.name + " 不是有效的整数");
        } else if (auto v = json::text(request, c.name)) {
            record[c.name] = *v;
        } else {
            return fail(400, std::string("字段 ") + c.name + " 不是有效的文字");
        }
    }
    return {};
}

void bind(Stmt& statement, const Json::Value& record, const Columns& columns, int first_param) {
    for (const auto& c : columns) {
        if (c.integer)
            statement.bind(first_param, static_cast<int64_t>(record[c.name].asInt64()));
        else
            statement.bind(first_param, record[c.name].asString());
        ++first_param;
    }
}

bool valid_uuid(const std::string& uuid) {
    return !uuid.empty() && uuid.size() <= 128 && uuid != "0";
}

}  // namespace utoserver::records

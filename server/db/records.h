#pragma once
// Catalogue nodes and file records travel as JSON objects whose members are
// table columns; these helpers move them between rows, requests and statements.
#include <json/json.h>
#include <string>
#include <vector>
#include "database.h"
#include "status.h"

namespace utoserver::records {

struct Column {
    const char* name;
    bool integer;
};
using Columns = std::vector<Column>;

const Columns& node_columns();
const Columns& file_columns();
// "a, b, c" for a SELECT or an INSERT column list; with a table name, "t.a, t.b, t.c".
std::string column_list(const Columns& columns, const std::string& table = {});
// "a = ?2, b = ?3, ..." starting at the given parameter number.
std::string assignments(const Columns& columns, int first_param);
// "?1, ?2, ..." starting at the given parameter number.
std::string placeholders(const Columns& columns, int first_param);
// The parameter number of the named column among those starting at `first_param`.
int parameter_of(const Columns& columns, const char* name, int first_param);

// A record with every column at its default (empty text, 0).
Json::Value blank(const Columns& columns);
Json::Value read_row(const Stmt& row, const Columns& columns, int first_column);
// Copies the request's members over the record; null members count as absent,
// and a member that cannot be read as its column's type is refused.
Status overlay(Json::Value& record, const Json::Value& request, const Columns& columns);
void bind(Stmt& statement, const Json::Value& record, const Columns& columns, int first_param);
bool valid_uuid(const std::string& uuid);

}  // namespace utoserver::records

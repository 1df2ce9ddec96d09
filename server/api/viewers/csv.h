#pragma once
// Tables as CSV (RFC 4180) for spreadsheets: a UTF-8 mark first so that they
// read the Chinese right, every field quoted, and text a spreadsheet would take
// for a formula (a viewer chooses their own name) prefixed with "'".
#include <string>
#include <vector>

namespace utoserver::viewers::csv {

std::string header();
std::string row(const std::vector<std::string>& fields);
// "2026-12-31 23:59:59" in the server's time zone (the date is its first ten
// characters); empty for 0.
std::string time_text(long long seconds);

}  // namespace utoserver::viewers::csv

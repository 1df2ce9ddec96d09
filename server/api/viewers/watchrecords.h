#pragma once
// The watch records (观看记录): every licence given or refused, with the
// viewer, video, course, device, address, time, why it was refused and the
// seconds watched; listed by viewer, course and time, newest first, and as CSV.
#include <json/json.h>
#include <cstdint>
#include <string>
#include "database.h"
#include "status.h"

namespace utoserver::viewers {

struct RecordFilter {
    int64_t viewer = 0;     // 0: every viewer
    std::string course;     // empty: every course
    int64_t from = 0;       // asked at or after (seconds); 0: no bound
    int64_t to = 0;         // asked before; 0: no bound
    int64_t before_id = 0;  // the next page: records older than this one
    int64_t limit = 100;
};

// The filter's members, checked for form; `most` bounds the rows.
Status read_filter(const Json::Value& body, int64_t most, RecordFilter& filter);
Json::Value records(Connection& db, int64_t account, const RecordFilter& filter);
// The records of the filter as CSV, at most `filter.limit` of them: a part of
// the export. The first part (no `before_id`) starts with the header; a part
// that leaves records out says so, with the `before_id` the next part asks.
struct CsvPart {
    std::string text;
    int64_t rows = 0;  // records in this part
    bool more = false;
    int64_t before_id = 0;
};
CsvPart records_csv(Connection& db, int64_t account, const RecordFilter& filter);

}  // namespace utoserver::viewers

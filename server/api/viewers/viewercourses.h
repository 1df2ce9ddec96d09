#pragma once
// What a viewer's pages show: the courses the viewer's grants cover (a
// category's courses too), each with the end of its latest grant, and a
// course's chapters, sections and files, of which only what a player needs.
#include <json/json.h>
#include <cstdint>
#include <string>
#include "database.h"
#include "status.h"

namespace utoserver::viewers {

Json::Value courses_of(Connection& db, int64_t account, int64_t viewer);
// The course's tree for the viewer; 403 without a live grant that covers it.
Status course_for(Connection& db, int64_t account, int64_t viewer, const std::string& course,
                  Json::Value& reply);

}  // namespace utoserver::viewers

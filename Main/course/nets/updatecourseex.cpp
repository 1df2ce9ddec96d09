/*
 * Sends a course and an optional cover as one update: the inherited body plus a refresh flag.
 */
#include "course/nets/updatecourseex.h"

#include <json/value.h>
#include "share/inet.h"

void UpdateCourseEx::start(tree::ItemData* course_record, tree::ItemData* image_record, bool refresh) {
    course = course_record;
    image = image_record;
    Json::Value request = body();
    request["refresh"] = refresh;
    send(&share::INet::update_course_ex, request);
}

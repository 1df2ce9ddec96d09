/*
 * Sends a course and its picture in one request and, when the reply text arrives, adds the
 * course's row and attaches the picture without parsing the text. Both records are kept as plain
 * pointers and must live until then.
 */
#include "course/nets/addcourseex.h"

#include "course/data/treeview.h"
#include "course/nets/catalogbodies.h"
#include "share/inet.h"

Json::Value AddCourseEx::body() const {
    Json::Value body(Json::objectValue);
    const int account = nets::account_id();
    if (image)
        body["image"] = nets::file_object(*image, account, false);
    if (course)
        body["course"] = nets::course_object(*course, account);
    return body;
}

void AddCourseEx::start(tree::ItemData* course_record, tree::ItemData* image_record) {
    course = course_record;
    image = image_record;
    send(&share::INet::add_course_ex, body());
}

void AddCourseEx::handle_text(const QString&, QString&) {
    if (course) {
        if (tree::TreeView::alive(course->tree_view))
            course->tree_view->add_record(course, false);
        // The check keeps a picture already attached from appearing twice.
        if (image && !course->images.contains(image))
            course->images.append(image);
    }
    emit sg_finished(id);
}

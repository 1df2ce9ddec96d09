#include "course/nets/updatecourse.h"

#include "course/nets/catalogbodies.h"
#include "share/inet.h"

void UpdateCourse::start(const tree::ItemList& records) {
    send(&share::INet::update_course,
         nets::list_body("courses", records, &nets::update_node_object, nets::account_id()));
}

void UpdateCourse::handle_text(const QString&, QString&) {
    emit sg_finished(id);
}

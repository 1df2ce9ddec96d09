#include "course/nets/addcourse.h"

#include "course/nets/catalogbodies.h"
#include "share/inet.h"

void AddCourse::start(const tree::ItemList& records) {
    send(&share::INet::add_course,
         nets::list_body("courses", records, &nets::add_node_object, nets::account_id()));
}

void AddCourse::handle_text(const QString&, QString&) {
    emit sg_finished(id);
}

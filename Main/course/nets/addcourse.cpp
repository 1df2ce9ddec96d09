/*
 * Sends records as new catalogue nodes, built by nets::add_node_object.
 */
#include "course/nets/addcourse.h"

#include "course/nets/catalogbodies.h"
#include "share/inet.h"

void AddCourse::start(const tree::ItemList& records) {
    send_nodes(&share::INet::add_course, records, &nets::add_node_object);
}

/*
 * Sends the given records through the shared list sender as update objects.
 */
#include "course/nets/updatecourse.h"

#include "course/nets/catalogbodies.h"
#include "share/inet.h"

void UpdateCourse::start(const tree::ItemList& records) {
    send_nodes(&share::INet::update_course, records, &nets::update_node_object);
}

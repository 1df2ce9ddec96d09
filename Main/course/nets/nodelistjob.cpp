/*
 * Wraps the given records in one "courses" body for its subclasses, and reports completion without
 * reading the reply.
 */
#include "course/nets/nodelistjob.h"

#include "course/nets/catalogbodies.h"

void NodeListJob::send_nodes(BodyCall call, const tree::ItemList& records, NodeObject object) {
    send(call, nets::list_body("courses", records, object, nets::account_id()));
}

void NodeListJob::handle_text(const QString&, QString&) {
    emit sg_finished(id);
}

#pragma once
// Rewrites catalogue nodes: a renamed category, chapter or section, or the whole
// tree after a drag and drop.
#include "course/nets/nodelistjob.h"

class UpdateCourse : public NodeListJob {
    Q_OBJECT
public:
    using NodeListJob::NodeListJob;
    void start(const tree::ItemList& records);
};

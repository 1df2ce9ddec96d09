#pragma once
// Creates catalogue nodes: categories, sub-categories, chapters and sections.
#include "course/nets/nodelistjob.h"

class AddCourse : public NodeListJob {
    Q_OBJECT
public:
    using NodeListJob::NodeListJob;
    void start(const tree::ItemList& records);
};

#pragma once
// Rewrites a course and, when a new cover was chosen, its cover picture's record.
#include "course/nets/addcourseex.h"

class UpdateCourseEx : public AddCourseEx {
    Q_OBJECT
public:
    using AddCourseEx::AddCourseEx;
    void start(tree::ItemData* course, tree::ItemData* image, bool refresh);
};

/*
 * Decides drops and sibling order from the numeric order of the kinds, where a smaller value is a
 * higher level.
 */
#include "course/data/treerules.h"

namespace tree {

bool can_drop(int target, int dragged, bool same_parent, bool into_mode) {
    if (dragged < target)
        return false;
    if (dragged == target && (into_mode || !same_parent))
        return false;
    // Dropping after a row: a category takes only categories, a chapter only chapters.
    return into_mode || (target == kCategory && dragged == kCategory) ||
           (target != kCategory && (target != kChapter || dragged == kChapter));
}

bool sorts_before(const ItemData* a, const ItemData* b) {
    if (!a || !b)
        return false;
    if (b->category > kCourse)
        return a->order_num > b->order_num;
    return a->order_num < b->order_num;
}

}  // namespace tree

#pragma once
// The rules of the tree views that need no widget: which drops are allowed and
// how siblings are ordered.
#include "course/data/itemdata.h"

namespace tree {

// Whether a row of kind `dragged` may be dropped on a row of kind `target`:
// into it (`into_mode`) or after it, where `same_parent` says whether both rows
// hang under the same parent row (top level counting as one parent).
bool can_drop(int target, int dragged, bool same_parent, bool into_mode);

// Whether `a`'s row sorts before `b`'s under the view's sort. Chapters and
// sections keep the typed number as key, the catalogue keeps 1000 − typed; with
// the view's descending sort both come out in ascending typed order.
bool sorts_before(const ItemData* a, const ItemData* b);

}  // namespace tree

/*
 * Keeps one set of live views, filled on construction and emptied on destruction, so a stale
 * pointer is tested without being dereferenced.
 */
#include "course/data/treeview.h"

#include <QSet>

namespace tree {

namespace {
QSet<const TreeView*>& live_views() {
    static QSet<const TreeView*> views;
    return views;
}
}  // namespace

TreeView::TreeView() {
    live_views().insert(this);
}

TreeView::~TreeView() {
    live_views().remove(this);
}

bool TreeView::alive(const TreeView* view) {
    return view && live_views().contains(view);
}

}  // namespace tree

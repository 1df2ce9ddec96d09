#pragma once
// What the catalogue's requests need of a tree view. The tree widget implements
// it; keeping it apart lets the requests and their tests run without widgets.
#include <QString>
#include "course/data/itemdata.h"

namespace tree {

class TreeView {
public:
    TreeView();
    virtual ~TreeView();
    TreeView(const TreeView&) = delete;
    TreeView& operator=(const TreeView&) = delete;

    // Records outlive the views they were shown in (a closed course page, a
    // rebuilt panel); a reply for such a record must not reach a deleted view.
    // GUI thread only.
    static bool alive(const TreeView* view);

    // Replaces every row by rows for `list`; an empty course uuid is the catalogue.
    virtual void rebuild(const ItemList& list, const QString& course_uuid) = 0;
    // Gives the record a row, or refreshes the row it has.
    virtual void add_record(ItemData* record, bool with_chapters) = 0;
    // Drops the rows of the record and its descendants from the view.
    virtual void remove_record(ItemData* record) = 0;
};

}  // namespace tree

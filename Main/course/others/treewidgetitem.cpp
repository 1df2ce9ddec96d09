/*
 * Rows carry a record pointer and sort through tree::sorts_before; the kType tag tested in
 * record_of makes its downcast valid, so null or foreign items yield null.
 */
#include "course/others/treewidgetitem.h"

#include "course/data/treerules.h"

TreeWidgetItem::TreeWidgetItem(tree::ItemData* record, int row_height)
    : QTreeWidgetItem(kType), m_record(record) {
    setSizeHint(0, QSize(row_height, row_height));
}

tree::ItemData* TreeWidgetItem::record_of(const QTreeWidgetItem* item) {
    if (!item || item->type() != kType)
        return nullptr;
    return static_cast<const TreeWidgetItem*>(item)->m_record;
}

bool TreeWidgetItem::operator<(const QTreeWidgetItem& other) const {
    return tree::sorts_before(m_record, record_of(&other));
}

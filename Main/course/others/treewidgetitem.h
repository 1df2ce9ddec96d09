#pragma once
// One tree row. It knows its record directly, so no row ever has to find its
// record by text.
#include <QTreeWidgetItem>
#include "course/data/itemdata.h"

class TreeWidgetItem : public QTreeWidgetItem {
public:
    explicit TreeWidgetItem(tree::ItemData* record, int row_height);

    tree::ItemData* record() const { return m_record; }
    // The record of any row of a TreeWidget; null for none.
    static tree::ItemData* record_of(const QTreeWidgetItem* item);

    bool operator<(const QTreeWidgetItem& other) const override;

    // Marks our rows apart from plain QTreeWidgetItems.
    static constexpr int kType = QTreeWidgetItem::UserType + 1;

private:
    tree::ItemData* m_record;
};

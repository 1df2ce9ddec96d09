#pragma once
// The registry of one tree view: the records it shows, in insertion order.
// Deleting it frees the list, never the records. Lookups by uuid go through an
// index (first match wins), so building a large tree stays linear; a record's
// uuid must not change while it is registered.
#include <QHash>
#include <QSet>
#include <QObject>
#include "course/data/itemdata.h"

namespace tree {

class TreeData : public QObject {
    Q_OBJECT
public:
    explicit TreeData(const QString& owner_uuid = QString(), QObject* parent = nullptr)
        : QObject(parent), owner_uuid(owner_uuid) {}

    // Linear scans; the first match wins.
    ItemData* find(const QString& uuid) const;
    ItemData* find_parent(const ItemData* record) const;
    void append(ItemData* record);
    void remove(ItemData* record);
    ItemList categories() const;
    ItemList child_categories(const QString& parent_uuid) const;
    // "category/sub-category/course" by the parents this registry knows.
    QString path_of(const ItemData* record) const;

    const ItemList& items() const { return list; }
    // The course the view was built for; empty for the catalogue.
    const QString owner_uuid;

private:
    ItemList list;
    QSet<const ItemData*> members;
    QHash<QString, ItemData*> first_by_uuid;
};

}  // namespace tree

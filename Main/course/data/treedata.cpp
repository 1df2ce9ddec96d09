/*
 * Keeps records in three structures that change together: a list in insertion order, a set for
 * membership tests and an index by uuid. The index holds the earliest listed record of each uuid,
 * and both uuid and parent lookups read it alone. The category queries scan the list, so their
 * results keep insertion order.
 */
#include "course/data/treedata.h"

namespace tree {

ItemData* TreeData::find(const QString& uuid) const {
    return first_by_uuid.value(uuid);
}

ItemData* TreeData::find_parent(const ItemData* record) const {
    if (!record || record->parent_uuid.isEmpty())
        return nullptr;
    return find(record->parent_uuid);
}

void TreeData::append(ItemData* record) {
    if (!record || members.contains(record))
        return;
    members.insert(record);
    list.append(record);
    if (!first_by_uuid.contains(record->uuid))
        first_by_uuid.insert(record->uuid, record);
}

// When the indexed record goes, the next listed one with the same uuid takes its place; removing a
// later duplicate leaves the index alone.
void TreeData::remove(ItemData* record) {
    if (!members.remove(record))
        return;
    list.removeAll(record);
    if (first_by_uuid.value(record->uuid) != record)
        return;
    first_by_uuid.remove(record->uuid);
    for (ItemData* other : list) {
        if (other->uuid == record->uuid) {
            first_by_uuid.insert(other->uuid, other);
            break;
        }
    }
}

ItemList TreeData::categories() const {
    ItemList result;
    for (ItemData* record : list) {
        if (record->category == kCategory)
            result.append(record);
    }
    return result;
}

ItemList TreeData::child_categories(const QString& parent_uuid) const {
    ItemList result;
    for (ItemData* record : list) {
        if (record->category == kSubCategory && record->parent_uuid == parent_uuid)
            result.append(record);
    }
    return result;
}

QString TreeData::path_of(const ItemData* record) const {
    if (!record)
        return {};
    QString path = record->name;
    // A registry is a forest, but a hostile reply could make a parent loop.
    QList<const ItemData*> seen{record};
    // Stops at the first repeated record: if A and B are each other's parent, A's path is "B/A".
    for (const ItemData* parent = find_parent(record); parent && !seen.contains(parent);
         parent = find_parent(parent)) {
        seen.append(parent);
        path.prepend(parent->name + "/");
    }
    return path;
}

}  // namespace tree

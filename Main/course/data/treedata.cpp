#include "course/data/treedata.h"

namespace tree {

ItemData* TreeData::find(const QString& uuid) const {
    for (ItemData* record : list) {
        if (record->uuid == uuid)
            return record;
    }
    return nullptr;
}

ItemData* TreeData::find_parent(const ItemData* record) const {
    if (!record)
        return nullptr;
    for (ItemData* candidate : list) {
        if (!candidate->uuid.isEmpty() && candidate->uuid == record->parent_uuid)
            return candidate;
    }
    return nullptr;
}

void TreeData::append(ItemData* record) {
    if (record && !list.contains(record))
        list.append(record);
}

void TreeData::remove(ItemData* record) {
    list.removeAll(record);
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
    for (const ItemData* parent = find_parent(record); parent && !seen.contains(parent);
         parent = find_parent(parent)) {
        seen.append(parent);
        path.prepend(parent->name + "/");
    }
    return path;
}

}  // namespace tree

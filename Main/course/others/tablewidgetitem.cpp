/*
 * Compares by m_order in reverse: 3 counts as less than 2.
 */
#include "course/others/tablewidgetitem.h"

bool TableWidgetItem::operator<(const QTableWidgetItem& other) const {
    const auto* that = dynamic_cast<const TableWidgetItem*>(&other);
    return that && m_order > that->m_order;
}

/*
 * Clears the focus flag on a copy, because the option passed in is const.
 */
#include "course/others/itemdelegate.h"

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_HasFocus;
    QItemDelegate::paint(painter, plain, index);
}

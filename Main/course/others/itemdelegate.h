#pragma once
// Paints rows like the base delegate, without the focus frame.
#include <QItemDelegate>

class ItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

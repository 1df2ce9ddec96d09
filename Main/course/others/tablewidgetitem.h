#pragma once
// A cell of the video list; its order key sorts the rows (the list sorts the
// order column descending, so rows come out in ascending order).
#include <QTableWidgetItem>

class TableWidgetItem : public QTableWidgetItem {
public:
    explicit TableWidgetItem(const QString& text = QString()) : QTableWidgetItem(text) {}
    bool operator<(const QTableWidgetItem& other) const override;

    int m_order = 1;
};

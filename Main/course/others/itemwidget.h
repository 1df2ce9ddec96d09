#pragma once
// The content of one tree row: the record's kind icon, its name and the row's
// buttons (expand/collapse, add sub-category or section, edit, delete).
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class ItemWidget;
}

class ItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ItemWidget(tree::ItemData* record, QWidget* parent = nullptr);
    ~ItemWidget() override;

    tree::ItemData* record() const { return m_record; }
    void update_state();
    Ui::ItemWidget* form() const { return ui; }

signals:
    void sg_category(QString uuid, int category);
    void sg_edit(QString uuid);
    void sg_delete(QString uuid);

private slots:
    void on_pushButton_category_clicked();
    void on_pushButton_part_clicked();
    void on_pushButton_hide_clicked();
    void on_pushButton_show_clicked();
    void on_pushButton_cedit_clicked();
    void on_pushButton_delete_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool row_selected() const;
    void show_hover(bool on);

    Ui::ItemWidget* ui;
    tree::ItemData* m_record;
    bool hovered = false;
};

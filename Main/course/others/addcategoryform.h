#pragma once
// Creates a category or sub-category, or renames one.
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class AddCategoryForm;
}
class TreeWidget;

class AddCategoryForm : public QWidget {
    Q_OBJECT
public:
    explicit AddCategoryForm(TreeWidget* tree, QWidget* parent = nullptr);
    ~AddCategoryForm() override;

    // Create under `parent` (a category, or none for top level), or rename `edit`.
    void set_data(tree::ItemData* parent, tree::ItemData* edit);
    Ui::AddCategoryForm* form() const { return ui; }

signals:
    void sg_finished();

public slots:
    void on_pushButton_category_create_clicked();

private slots:
    void slot_add_finished(int id);

private:
    Ui::AddCategoryForm* ui;
    TreeWidget* m_tree;
    tree::ItemData* parent_record = nullptr;
    tree::ItemData* edit_record = nullptr;
};

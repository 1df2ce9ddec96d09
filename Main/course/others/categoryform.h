#pragma once
// The catalogue panel on the left of the main window: the category tree with
// refresh, create and delete, and the editor windows it opens.
#include <QPointer>
#include <QWidget>

namespace Ui {
class CategoryForm;
}
class TreeWidget;
class AddCourseForm;
class AddCategoryForm;

class CategoryForm : public QWidget {
    Q_OBJECT
public:
    explicit CategoryForm(QWidget* parent = nullptr);
    ~CategoryForm() override;

    TreeWidget* tree_widget() const;
    // Signed in, with nothing in the catalogue.
    void show_empty();
    // Signed out: nothing of the last account stays, and the pane offers the sign-in.
    void show_signed_out();
    bool check_login();
    Ui::CategoryForm* form() const { return ui; }
    // The editors, made on first use and kept.
    AddCourseForm* course_editor();
    AddCategoryForm* category_editor();

signals:
    void sg_showCourse(QString uuid, QString path);
    // The pane's sign-in button was pressed.
    void sg_sign_in();

public slots:
    void on_pushButton_refresh_clicked();
    void on_pushButton_createcategory_clicked();
    void on_pushButton_createcourse_clicked();
    void on_pushButton_upservice_clicked();
    void slot_category(QString parent_uuid, int parent_category);
    void slot_edit(QString uuid);
    void slot_delete(QString uuid);
    void slot_delete_finished(int item);
    void slot_refresh_finished(int);

private:
    void open(QWidget* editor);

    Ui::CategoryForm* ui;
    QPointer<AddCourseForm> course_form;
    QPointer<AddCategoryForm> category_form;
};

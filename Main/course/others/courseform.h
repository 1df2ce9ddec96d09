#pragma once
// The right side of the main window: a placeholder page, then the page of the
// opened course.
#include <QPointer>
#include <QWidget>

namespace Ui {
class CourseForm;
}
class CourseDetailForm;
class TreeWidget;

class CourseForm : public QWidget {
    Q_OBJECT
public:
    explicit CourseForm(QWidget* parent = nullptr);
    ~CourseForm() override;

    void set_tree(TreeWidget* tree) { m_tree = tree; }
    CourseDetailForm* current_detail() const { return m_detail; }
    // Signed out: the course page and the add-video dialog's work list go.
    void clear_pages();
    // Signed out: the pane says so and offers the sign-in.
    void show_signed_out();
    Ui::CourseForm* form() const { return ui; }

signals:
    void sg_edit(QString course_uuid);
    // The pane's sign-in button was pressed.
    void sg_sign_in();

public slots:
    void slot_showPage(QString uuid, QString name);

private:
    Ui::CourseForm* ui;
    TreeWidget* m_tree = nullptr;
    QPointer<CourseDetailForm> m_detail;
};

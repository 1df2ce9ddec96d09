#pragma once
// Creates a course or edits one: name, description, place in the catalogue,
// order, cover picture and advert.
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class AddCourseForm;
}
class TreeWidget;
class QComboBox;

class AddCourseForm : public QWidget {
    Q_OBJECT
public:
    explicit AddCourseForm(TreeWidget* tree, QWidget* parent = nullptr);
    ~AddCourseForm() override;

    // Edit `course` (placed under `parent`, itself under `grandparent`), or create
    // a course when `course` is null.
    void set_data(tree::ItemData* course, tree::ItemData* parent, tree::ItemData* grandparent);
    QString last_uuid() const { return m_last_uuid; }
    tree::ItemData* edited() const { return edit_record; }
    Ui::AddCourseForm* form() const { return ui; }

signals:
    void sg_refresh();

public slots:
    void on_pushButton_course_create_clicked();

private slots:
    void slot_comboBox_first_currentIndexChanged(int index);
    void slot_net_finished(int);
    void on_spinBox_duration_valueChanged(int value);

private:
    void fill_first(const QString& wanted);
    void fill_second(const QString& category_uuid, const QString& wanted);
    QString check_and_fill(tree::ItemData& course);
    void show_advert_group();
    void update_course(tree::ItemData* course, tree::ItemData* cover);

    Ui::AddCourseForm* ui;
    TreeWidget* m_tree;
    QString m_last_uuid;
    tree::ItemData* edit_record = nullptr;
    int ad_font = 10;
    QString ad_color = "#FFFFFF";
};

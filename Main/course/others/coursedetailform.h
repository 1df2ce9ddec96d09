#pragma once
// The page of one opened course: its header (cover, title, description, edit),
// its chapter tree and its video list.
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class CourseDetailForm;
}
class ChapterWidget;
class VideosWidget;

class CourseDetailForm : public QWidget {
    Q_OBJECT
public:
    explicit CourseDetailForm(tree::ItemData* course, QWidget* parent = nullptr);
    ~CourseDetailForm() override;

    // The banner shows `path`; the header is filled from the course.
    void show_header(const QString& path);
    ChapterWidget* chapters() const;
    VideosWidget* videos() const;
    Ui::CourseDetailForm* form() const { return ui; }

    int course_id() const { return m_course->id; }
    QString course_uuid_of() const { return m_course->uuid; }
    tree::ItemData* course() const { return m_course; }
    tree::ItemData* find_item(const QString& uuid) const;
    tree::ItemList part_list() const;
    tree::ItemList chapters_list() const;
    // "course/chapter/section" of a node of this course.
    QString path_of(const tree::ItemData* node) const;

signals:
    void sg_edit(QString course_uuid);

public slots:
    void on_pushButton_cedit_clicked();
    void slot_update_images();

private:
    Ui::CourseDetailForm* ui;
    tree::ItemData* m_course;
};

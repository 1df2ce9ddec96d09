#pragma once
// The videos of the node chosen in a course's chapter tree (a section, a
// chapter or the course itself): reorder, rename, move, delete, and add
// videos through the add-video dialog.
#include <QPointer>
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class VideosWidget;
}
class AddVideoForm;
class CourseDetailForm;
class MoveVideoForm;
class QTableWidgetItem;
class VideoItem;
class VideoTableWidget;

class VideosWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideosWidget(QWidget* parent = nullptr);
    ~VideosWidget() override;

    void set_course_page(CourseDetailForm* page) { m_course_page = page; }
    VideoTableWidget* table() const;
    tree::ItemData* section() const { return m_section; }
    Ui::VideosWidget* form() const { return ui; }
    MoveVideoForm* move_form();

    // The one add-video dialog of the program (it outlives course pages, so a
    // running work list is never cut off by opening another course).
    static AddVideoForm* add_form();
    // The dialog if it was ever made, else null.
    static AddVideoForm* existing_add_form();

public slots:
    void slot_showPage(QString uuid, QString name);
    void slot_list(tree::ItemList list);
    void slot_refresh();
    void on_pushButton_addvideos_clicked();

private slots:
    void slot_move(QTableWidgetItem* item);
    void slot_moveTo(QString parent_uuid, int item);

private:
    Ui::VideosWidget* ui;
    CourseDetailForm* m_course_page = nullptr;
    tree::ItemData* m_section = nullptr;
    QPointer<MoveVideoForm> m_move_form;
    QPointer<VideoItem> m_move_job;
};

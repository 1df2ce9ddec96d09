#pragma once
// The list of videos: the files of a section on the server, or the work list of
// the add-video dialog (its local form), where every row is a job of the list's
// WorkList, which runs them. A row finds its job through its cells' data.
#include <QPointer>
#include <QTableWidget>
#include "course/data/itemdata.h"
#include "course/items/worklist.h"

class VideoItem;
namespace uto {
class Preview;
}

class VideoTableWidget : public QTableWidget {
    Q_OBJECT
public:
    enum Column {
        kNameColumn = 0,
        kJobColumn = 1,
        kUuidColumn = 2,
        kDurationColumn = 3,
        kSizeColumn = 4,
        kEncryptColumn = 5,
        kUploadColumn = 6,
        kOrderColumn = 7,
        kOperateColumn = 8,
    };

    explicit VideoTableWidget(QWidget* parent = nullptr);

    void set_list(const QString& parent_uuid, const tree::ItemList& list, int order_base);
    void clear_rows();
    void add_row(VideoItem* job);
    void start_all() { m_work.start_all(); }
    bool all_finished() const { return m_work.all_finished(); }
    bool has_work_left() const { return m_work.has_work_left(); }
    void stop_all();
    void set_save_dir(const QString& dir) { m_work.set_save_dir(dir); }
    QString save_dir() const { return m_work.save_dir(); }
    WorkList* work() { return &m_work; }
    void set_local(bool local) { m_local = local; }
    bool is_local() const { return m_local; }
    QString parent_uuid() const { return m_work.section_uuid(); }
    // The course of a section's list, for the content-key requests of its previews.
    void set_course_id(int id) { m_course_id = id; }

    // The preview a row has started, or null; it goes with the row.
    uto::Preview* preview_of_row(int row) const;

    VideoItem* job_of_row(int row) const;
    // Whether a row of the list was made from the file at `path`.
    bool has_source(const QString& path) const { return m_work.has_source(path); }
    // The largest order number among the file rows, or 0.
    int largest_order() const { return m_work.largest_order(); }
    // The row of a cell, or of a job; -1 when it is gone.
    int row_of(QTableWidgetItem* item) const;
    int row_of_job(const VideoItem* job) const;
    // Takes a row out of the list without touching the server.
    void drop_row(int row) { remove_row(row); }

signals:
    // The list has no waiting job left.
    void sg_finished();
    void sg_move(QTableWidgetItem* item);

public slots:
    void slot_add_item(int course_id, QString path);
    void slot_delete(QTableWidgetItem* item);
    void slot_preview(QTableWidgetItem* item);
    void slot_update_service();
    void slot_updateToService_Finished(int);
    void slot_delete_service(tree::ItemData* data);
    void slot_delete_item_finished(int);
    void slot_cellClicked(int row, int column);
    void slot_itemChanged(QTableWidgetItem* item);
    void slot_edit(QTableWidgetItem* item);
    void slot_rename(QTableWidgetItem* item);

private:
    void remove_row(int row);
    void edit_cell(int row, int column);
    bool is_file_row(int row) const;
    void set_order_text(int row, int order);

    WorkList m_work;
    bool m_local = false;
    bool m_filling = false;
    QPointer<QObject> m_editing_owner;
    QTableWidgetItem* m_editing_item = nullptr;
    int m_course_id = -1;
};

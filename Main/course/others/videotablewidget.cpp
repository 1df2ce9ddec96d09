/*
 * Keeps a table whose rows each stand for one VideoItem job, and turns clicks and edits on those
 * rows into changes of the job's record and into server requests. Rows enter through set_list or
 * slot_add_item, both ending in add_row, and leave through remove_row, which tells the work list
 * as well. Sorting moves rows about, so the row buttons pass their cell and the slots look up the
 * current row from it. The m_filling flag parts the program's own cell changes from the user's.
 * With m_local set, edits and deletions stay in the list; otherwise they are also sent to the
 * server.
 */
#include "course/others/videotablewidget.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include "course/items/newfile.h"
#include "course/items/preview.h"
#include "course/items/videoitem.h"
#include "course/nets/deletecourseex.h"
#include "course/nets/filelistjob.h"
#include "course/nets/updatefilename.h"
#include "course/others/operateform.h"
#include "course/others/tablewidgetitem.h"
#include "frame/messagebox.h"
#include "frame/net/netmgr.h"
#include "frame/skin/skinenv.h"
#include "ui_operateform.h"

namespace {

// add_row stores the job pointer under this role and job_of_row reads it back; being a custom
// role, it never shows as cell text.
constexpr int kJobRole = Qt::UserRole + 1;

QLabel* status_label(const QString& style) {
    auto* label = new QLabel(QObject::tr("未知"));
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

VideoTableWidget::VideoTableWidget(QWidget* parent) : QTableWidget(parent) {
    // Must cover every value of the Column enum, since add_row creates one cell per column and the
    // other methods rely on these cells being there.
    setColumnCount(9);
    setHorizontalHeaderLabels({tr("视频名称"), tr("数据"), tr("视频Id"), tr("时长"), tr("大小"), tr("加密状态"),
                               tr("上传状态"), tr("排序"), tr("操作")});
    // Editing starts only through edit_cell, so a double click or a key press opens no editor.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    const int scale = uto::skin_scale();
    verticalHeader()->setDefaultSectionSize(38 * scale);
    // Pairs of column and unscaled width; the two hidden columns, 1 and 2, have no entry.
    const int widths[][2] = {{0, 220}, {3, 80}, {4, 80}, {5, 85}, {6, 85}, {7, 65}, {8, 70}};
    for (const auto& width : widths) setColumnWidth(width[0], width[1] * scale);
    // The name takes what the fixed columns leave, so the operations stay in
    // view on a course page narrower than the sum of the widths.
    horizontalHeader()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    horizontalHeader()->setMinimumSectionSize(40 * scale);
    setColumnHidden(kJobColumn, true);
    setColumnHidden(kUuidColumn, true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    connect(this, &QTableWidget::cellClicked, this, &VideoTableWidget::slot_cellClicked);
    connect(this, &QTableWidget::itemChanged, this, &VideoTableWidget::slot_itemChanged);
    connect(&m_work, &WorkList::sg_all_done, this,
            [this] { uto::message_box(tr("提示"), tr("加密并上传完成！"), {tr("确定")}, this); });
    connect(&m_work, &WorkList::sg_some_failed, this,
            [this](const QString& summary) { uto::message_box(tr("提示"), summary, {tr("确定")}, this); });
    connect(&m_work, &WorkList::sg_finished, this, &VideoTableWidget::sg_finished);
}

// A row number outside the table yields a null cell and so a null job. The cell holds a plain
// pointer that does not notice the job's deletion, so a job has to stay alive as long as its row.
VideoItem* VideoTableWidget::job_of_row(int row) const {
    const QTableWidgetItem* cell = item(row, kJobColumn);
    return cell ? qobject_cast<VideoItem*>(cell->data(kJobRole).value<QObject*>()) : nullptr;
}

// Only compares addresses and never reads through `cell`, so it can also be asked about a cell
// that has been deleted meanwhile. Callers treat -1 as "the row is gone".
int VideoTableWidget::row_of(QTableWidgetItem* cell) const {
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            if (item(row, column) == cell)
                return row;
        }
    }
    return -1;
}

int VideoTableWidget::row_of_job(const VideoItem* job) const {
    // The test of `job` inside the loop condition makes a null job give -1 instead of matching a
    // row that has no job.
    for (int row = 0; job && row < rowCount(); ++row) {
        if (job_of_row(row) == job)
            return row;
    }
    return -1;
}

// Chapter and section rows have jobs too, so having a job is not enough; only file rows carry an
// editable order and name.
bool VideoTableWidget::is_file_row(int row) const {
    const VideoItem* job = job_of_row(row);
    return job && job->data()->category == tree::kFile;
}

void VideoTableWidget::set_list(const QString& parent_uuid, const tree::ItemList& list, int order_base) {
    // Has to come before set_section, because clear_rows resets the section to an empty uuid and
    // order base 0.
    clear_rows();
    m_work.set_section(parent_uuid, order_base);
    for (tree::ItemData* record : list) {
        if (record->file_type != tree::kCoverPicture)
            add_row(new VideoItem(-1, record, true));
    }
}

void VideoTableWidget::clear_rows() {
    // Runs from the last row up, so that a removal does not shift the rows still to be visited.
    for (int row = rowCount() - 1; row >= 0; --row) remove_row(row);
    m_work.set_section(QString(), 0);
}

void VideoTableWidget::remove_row(int row) {
    // The job is reachable only through the row's cells, so it is fetched before removeRow deletes
    // them. The work list lets go of it last, when no cell refers to it any more.
    VideoItem* job = job_of_row(row);
    if (m_editing_item && row_of(m_editing_item) == row)
        m_editing_item = nullptr;
    removeRow(row);
    m_work.remove(job);
}

void VideoTableWidget::set_order_text(int row, int order) {
    auto* cell = static_cast<TableWidgetItem*>(item(row, kOrderColumn));
    // The old value is put back at the end rather than false, so a caller that is itself filling
    // cells keeps its guard.
    const bool filling = m_filling;
    m_filling = true;
    cell->setText(QString::number(order));
    // The number is kept beside the text because slot_update_service compares m_order, not the
    // text, with the record.
    cell->m_order = order;
    m_filling = filling;
}

void VideoTableWidget::add_row(VideoItem* job) {
    m_work.add(job);
    tree::ItemData* record = job->data();
    const bool file = record->category == tree::kFile;
    // Each setText, setIcon or setFlags below raises itemChanged; without the flag
    // slot_itemChanged would take the filling for user edits.
    m_filling = true;
    const bool sorting = isSortingEnabled();
    // With sorting on, setting a cell could move the half-filled row, and the later setItem calls
    // would then hit a different row.
    setSortingEnabled(false);
    const int row = rowCount();
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* cell = new TableWidgetItem;
        cell->setTextAlignment(Qt::AlignCenter);
        // Cells start out read-only; file rows get the flag back for name and order further down.
        cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
        setItem(row, column, cell);
    }
    auto* name = item(row, kNameColumn);
    static const QMap<int, QString> icons = {{tree::kChapter, ":/images/course/chapter.png"},
                                             {tree::kSection, ":/images/course/part.png"},
                                             {tree::kFile, ":/images/course/video.png"}};
    if (icons.contains(record->category))
        name->setIcon(QIcon(icons.value(record->category)));
    name->setText(record->name);
    name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Files of one name from different folders are told apart by where they are.
    if (m_local && file)
        name->setToolTip(QDir::toNativeSeparators(record->file_path));
    item(row, kJobColumn)->setData(kJobRole, QVariant::fromValue<QObject*>(job));
    item(row, kUuidColumn)->setText(record->uuid);
    auto* order = static_cast<TableWidgetItem*>(item(row, kOrderColumn));
    if (file) {
        name->setFlags(name->flags() | Qt::ItemIsEditable);
        order->setText(QString::number(record->order_num));
        order->setFlags(order->flags() | Qt::ItemIsEditable);
        order->m_order = record->order_num;
        QLabel* duration = status_label("color:#7C8699;");
        QLabel* size = status_label("color:#7C8699;");
        QLabel* encrypt = status_label("color:#4C9DFF;");
        QLabel* upload = status_label("color:#4C9DFF;");
        setCellWidget(row, kDurationColumn, duration);
        setCellWidget(row, kSizeColumn, size);
        setCellWidget(row, kEncryptColumn, encrypt);
        setCellWidget(row, kUploadColumn, upload);
        // The labels follow their job; they go with their row.
        auto refresh = [job, duration, size, encrypt, upload] {
            const VideoItem::RowTexts texts = job->row_texts();
            duration->setText(texts.duration);
            size->setText(texts.size);
            encrypt->setText(texts.encrypt);
            upload->setText(texts.upload);
            encrypt->setToolTip(texts.failure);
            upload->setToolTip(texts.failure);
        };
        // The duration label is the context object of the connection, so the connection ends when
        // the label is destroyed and the lambda no longer runs for a removed row.
        connect(job, &VideoItem::sg_changed, duration, refresh);
        // Replaces the placeholder text at once, without waiting for the job's first change.
        refresh();
        // The form is given the cell, not the row number, since the number goes stale with the
        // next sort or removal.
        auto* operate = new OperateForm(item(row, kOperateColumn));
        // Local rows offer the plain remove button, server rows the "more" button instead.
        operate->form()->toolButton_remove->setVisible(m_local);
        operate->form()->toolButton_more->setVisible(!m_local);
        operate->form()->tb_preview->setVisible(record->file_type == uto::kVideoFile);
        connect(operate, &OperateForm::sg_preview, this, &VideoTableWidget::slot_preview);
        connect(operate, &OperateForm::sg_delete, this, &VideoTableWidget::slot_delete);
        connect(operate, &OperateForm::sg_move, this, &VideoTableWidget::sg_move);
        connect(operate, &OperateForm::sg_order, this, &VideoTableWidget::slot_edit);
        connect(operate, &OperateForm::sg_rename, this, &VideoTableWidget::slot_rename);
        setCellWidget(row, kOperateColumn, operate);
    } else {
        order->m_order = record->order_num - 10000;  // nodes before all files
    }
    setSortingEnabled(sorting);
    // The new row may move here, so `row` must not be used past this point.
    sortItems(kOrderColumn, Qt::DescendingOrder);
    m_filling = false;
}

void VideoTableWidget::slot_add_item(int course_id, QString path) {
    // No row is added when the work list returns null for the path.
    if (VideoItem* job = m_work.add_file(course_id, path))
        add_row(job);
}

void VideoTableWidget::stop_all() {
    m_work.stop_all();
    // Bottom-up for the same reason as in clear_rows: each slot_delete takes its row out.
    for (int row = rowCount() - 1; row >= 0; --row) slot_delete(item(row, kNameColumn));
}

void VideoTableWidget::slot_delete(QTableWidgetItem* cell) {
    const int row = row_of(cell);
    if (row < 0)
        return;
    VideoItem* job = job_of_row(row);
    tree::ItemData* record = job ? job->data() : nullptr;
    // The job is stopped while it still belongs to the list, before its row and its place in the
    // work list go.
    if (job)
        job->stop();
    remove_row(row);
    // A work list only drops its rows: what it has published stays published.
    if (!m_local && record && record->on_server)
        slot_delete_service(record);
}

uto::Preview* VideoTableWidget::preview_of_row(int row) const {
    // The preview is a direct child of the buttons' widget, so no separate table of previews has
    // to be kept in step with the rows.
    const QWidget* operate = cellWidget(row, kOperateColumn);
    return operate ? operate->findChild<uto::Preview*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void VideoTableWidget::slot_preview(QTableWidgetItem* cell) {
    const int row = row_of(cell);
    VideoItem* job = row >= 0 ? job_of_row(row) : nullptr;
    QWidget* operate = row >= 0 ? cellWidget(row, kOperateColumn) : nullptr;
    if (!job || !operate)
        return;
    // Owned by the row's buttons: deleting the row ends the preview.
    uto::Preview* preview = preview_of_row(row);
    // A second click on the same row reuses the preview it already has.
    if (!preview)
        preview = new uto::Preview(operate);
    // Jobs made by set_list are given -1 for the course, and a negative id falls back to the
    // list's own m_course_id.
    preview->open(*job->data(), job->course_id() >= 0 ? job->course_id() : m_course_id);
}

void VideoTableWidget::slot_delete_service(tree::ItemData* data) {
    auto* job = NetMgr::instance()->create_job<DeleteCourseEx>();
    connect(job, &NetObject::sg_finished, this, &VideoTableWidget::slot_delete_item_finished);
    job->start(data);
}

void VideoTableWidget::slot_delete_item_finished(int) {}

void VideoTableWidget::edit_cell(int row, int column) {
    // The remembered cell may have been deleted since, so it is looked up in the table before it
    // is used.
    if (m_editing_item && row_of(m_editing_item) >= 0)
        closePersistentEditor(m_editing_item);
    m_editing_item = item(row, column);
    if (m_editing_item)
        editItem(m_editing_item);
}

void VideoTableWidget::slot_cellClicked(int row, int column) {
    if (column == kOrderColumn && is_file_row(row))
        edit_cell(row, kOrderColumn);
}

void VideoTableWidget::slot_edit(QTableWidgetItem* cell) {
    const int row = row_of(cell);
    if (row >= 0)
        edit_cell(row, kOrderColumn);
}

void VideoTableWidget::slot_rename(QTableWidgetItem* cell) {
    const int row = row_of(cell);
    if (row >= 0)
        edit_cell(row, kNameColumn);
}

void VideoTableWidget::slot_itemChanged(QTableWidgetItem* cell) {
    if (m_filling || !cell)
        return;
    const int row = cell->row();
    // Also ensures that the row has a job, which the next step dereferences.
    if (!is_file_row(row))
        return;
    tree::ItemData* record = job_of_row(row)->data();
    if (cell->column() == kOrderColumn) {
        auto* order = static_cast<TableWidgetItem*>(cell);
        // Text that is not a number becomes 0, so "abc" and "0" both fall under the check below
        // and the record's number is shown again.
        const int value = cell->text().trimmed().toInt();
        order->m_order = value;
        if (value < 1) {
            set_order_text(row, record->order_num);
            return;
        }
        if (value == record->order_num)
            return;
        // The record of a server row keeps its old number for now: after an edit from 3 to 5,
        // m_order is 5 and order_num stays 3 until the timer runs. That difference is how
        // slot_update_service finds the changed rows.
        sortItems(kOrderColumn, Qt::DescendingOrder);
        if (m_local)
            record->order_num = value;
        else
            QTimer::singleShot(1000, this, &VideoTableWidget::slot_update_service);
    } else if (cell->column() == kNameColumn) {
        const QString name = cell->text().trimmed();
        // The setText calls below would otherwise enter this slot again.
        m_filling = true;
        if (name.isEmpty()) {
            cell->setText(record->name);
        } else if (name != record->name) {
            record->name = name;
            cell->setText(name);
            if (!m_local) {
                auto* job = NetMgr::instance()->create_job<UpdateFileName>();
                job->start(record);
            }
        }
        m_filling = false;
    }
}

// Gathers all rows that differ into one request. Two edits within a second are both sent by the
// first timer, and the second timer then finds nothing to send.
void VideoTableWidget::slot_update_service() {
    tree::ItemList changed;
    for (int row = 0; row < rowCount(); ++row) {
        if (!is_file_row(row))
            continue;
        tree::ItemData* record = job_of_row(row)->data();
        const int value = static_cast<TableWidgetItem*>(item(row, kOrderColumn))->m_order;
        if (value != record->order_num) {
            record->order_num = value;
            changed.append(record);
        }
    }
    if (changed.isEmpty())
        return;
    auto* job = NetMgr::instance()->create_job<UpdateFilesOrderNum>();
    connect(job, &NetObject::sg_finished, this, &VideoTableWidget::slot_updateToService_Finished);
    job->start(changed);
}

void VideoTableWidget::slot_updateToService_Finished(int) {
    // Writes the numbers back from the records, so an order typed as "05" now reads "5".
    for (int row = 0; row < rowCount(); ++row) {
        if (is_file_row(row))
            set_order_text(row, job_of_row(row)->data()->order_num);
    }
}

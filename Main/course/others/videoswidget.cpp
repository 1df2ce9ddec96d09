/*
 * Shows the videos of one tree node and passes moves and additions on to dialogs. slot_showPage
 * looks the node up in the course page and starts a GetCourseList job, whose sg_list reaches
 * slot_list to fill the table. A move takes two steps: slot_move remembers the job and opens the
 * move dialog, and slot_moveTo acts on that job once a target is chosen.
 */
#include "course/others/videoswidget.h"

#include <QStackedWidget>
#include "course/items/videoitem.h"
#include "course/nets/filelistjob.h"
#include "course/nets/getcourselist.h"
#include "course/others/addvideoform.h"
#include "course/others/chapterdialogs.h"
#include "course/others/coursedetailform.h"
#include "course/others/videotablewidget.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "frame/skin/skinform.h"
#include "share/iskin.h"
#include "frame/skin/skinframes.h"
#include "ui_videoswidget.h"

VideosWidget::VideosWidget(QWidget* parent) : QWidget(parent), ui(new Ui::VideosWidget) {
    ui->setupUi(this);
    connect(ui->tableWidget, &VideoTableWidget::sg_move, this, &VideosWidget::slot_move);
}

VideosWidget::~VideosWidget() {
    // The dialog is made without a parent, so Qt's parent ownership does not delete it along with
    // this widget.
    uto::delete_framed(m_move_form);
    delete ui;
}

VideoTableWidget* VideosWidget::table() const {
    return ui->tableWidget;
}

namespace {
QPointer<AddVideoForm>& the_add_form() {
    // The QPointer turns null when the dialog is destroyed, and the next add_form call then makes
    // a new one.
    static QPointer<AddVideoForm> form;
    return form;
}
}  // namespace

AddVideoForm* VideosWidget::existing_add_form() {
    return the_add_form();
}

AddVideoForm* VideosWidget::add_form() {
    QPointer<AddVideoForm>& form = the_add_form();
    if (!form) {
        form = new AddVideoForm;
        uto::frame_widget(form);
        if (app_mgr && app_mgr->skin())
            form->watch_frame(app_mgr->skin()->frame_of(form));
    }
    return form;
}

void VideosWidget::slot_showPage(QString uuid, QString name) {
    ui->label_videos_title->setText(name);
    m_section = m_course_page ? m_course_page->find_item(uuid) : nullptr;
    if (!m_section)
        return;
    auto* job = NetMgr::instance()->create_job<GetCourseList>(true);
    connect(job, &GetCourseList::sg_list, this, &VideosWidget::slot_list);
    job->start(m_section->uuid, m_section);
}

void VideosWidget::slot_list(tree::ItemList list) {
    // Jobs with a negative course id take this one for their previews; -1 means there is no course
    // page.
    ui->tableWidget->set_course_id(m_course_page ? m_course_page->course_id() : -1);
    ui->tableWidget->set_list(m_section ? m_section->uuid : QString(), list, 0);
    // The table's rows are counted, not the list: cover pictures get no row, so a list of nothing
    // else shows page 0.
    ui->stackedWidget->setCurrentIndex(ui->tableWidget->rowCount() > 0 ? 1 : 0);
}

void VideosWidget::slot_refresh() {
    if (m_section)
        slot_showPage(m_section->uuid, ui->label_videos_title->text());
}

void VideosWidget::on_pushButton_addvideos_clicked() {
    AddVideoForm* form = add_form();
    // A dialog at work keeps its list; it is only brought to the front.
    if (!form->is_working() && m_course_page) {
        // Drops every receiver of sg_finished, since the dialog is shared by all course pages.
        // Otherwise three clicks would leave three connections and refresh three times.
        disconnect(form, &AddVideoForm::sg_finished, nullptr, nullptr);
        connect(form, &AddVideoForm::sg_finished, this, &VideosWidget::slot_refresh);
        form->set_target(m_course_page->course_id(), m_section, m_course_page->path_of(m_section),
                         ui->tableWidget->largest_order());
    }
    form->hide();
    form->show();
    form->raise();
}

MoveVideoForm* VideosWidget::move_form() {
    if (!m_move_form) {
        m_move_form = new MoveVideoForm;
        connect(m_move_form, &MoveVideoForm::sg_moveto, this, &VideosWidget::slot_moveTo);
        uto::frame_widget(m_move_form);
    }
    return m_move_form;
}

void VideosWidget::slot_move(QTableWidgetItem* item) {
    if (!item || !m_course_page)
        return;
    const int row = ui->tableWidget->row_of(item);
    VideoItem* job = row >= 0 ? ui->tableWidget->job_of_row(row) : nullptr;
    if (!job)
        return;
    // Held in a QPointer: if the job is deleted while the dialog is open, row_of_job gets null,
    // returns -1 and the move is dropped.
    m_move_job = job;
    MoveVideoForm* form = move_form();
    form->set_lists(m_course_page->chapters_list(), m_course_page->part_list(), job->data()->parent_uuid, row);
    form->hide();
    form->show();
}

void VideosWidget::slot_moveTo(QString parent_uuid, int) {
    // The row may have moved since the dialog opened: the job it was opened for decides.
    VideoItem* job = m_move_job;
    const int row = ui->tableWidget->row_of_job(job);
    if (!m_course_page || !job || row < 0)
        return;
    tree::ItemData* record = job->data();
    // An empty uuid or "0" stands for the course itself.
    const QString target = parent_uuid.isEmpty() || parent_uuid == "0" ? m_course_page->course_uuid_of() : parent_uuid;
    if (record->parent_uuid == target)
        return;
    // The record takes its new parent before the job gets it. The row then leaves this list,
    // because it no longer belongs to the node shown.
    record->parent_uuid = target;
    auto* update = NetMgr::instance()->create_job<UpdateFiles>();
    update->start({record});
    ui->tableWidget->drop_row(row);
}

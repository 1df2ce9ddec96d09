/*
 * Keeps the chapter tree in step with the server by reloading after a change. A refresh empties
 * the tree and starts a GetCourseList job; its reply arrives in slot_list, which replaces m_list,
 * rebuilds the tree and tells listeners to show the course. Adding, renaming and deleting start
 * jobs of their own, whose finish leads back to the refresh. last_touched carries the uuid of a
 * new section or a renamed node across that reload, so that its parent can be opened again.
 */
#include "course/others/chapterwidget.h"

#include "course/data/treedata.h"
#include "course/nets/addcourse.h"
#include "course/nets/deletecourseex.h"
#include "course/nets/getcourselist.h"
#include "course/nets/updatecourse.h"
#include "course/others/chapterdialogs.h"
#include "course/others/treewidget.h"
#include "frame/common/common.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "frame/skin/skinframes.h"
#include "ui_chapterwidget.h"

ChapterWidget::ChapterWidget(QWidget* parent) : QWidget(parent), ui(new Ui::ChapterWidget) {
    ui->setupUi(this);
    // Both buttons are hidden, yet their slots stay in use: the refresh runs after changes, and
    // the upload is started by the tree's sg_uptoService.
    ui->pushButton_refresh->hide();
    ui->pushButton_uptoservice->hide();
    TreeWidget* tree = ui->treeWidget;
    connect(tree, &TreeWidget::sg_showCourse, this, &ChapterWidget::sg_showPage);
    connect(tree, &TreeWidget::sg_category, this, &ChapterWidget::slot_addPart_ui);
    connect(tree, &TreeWidget::sg_edit, this, &ChapterWidget::slot_changeName_ui);
    connect(tree, &TreeWidget::sg_delete, this, &ChapterWidget::slot_delete);
    connect(tree, &TreeWidget::sg_uptoService, this, &ChapterWidget::on_pushButton_uptoservice_clicked);
}

ChapterWidget::~ChapterWidget() {
    // The dialogs are created without a parent, so Qt won't delete them along with this widget.
    // One that was never opened is null here.
    for (QWidget* dialog : {static_cast<QWidget*>(add_chapter_form), static_cast<QWidget*>(add_part_form),
                            static_cast<QWidget*>(rename_form)}) {
        uto::delete_framed(dialog);
    }
    delete ui;
}

TreeWidget* ChapterWidget::tree_widget() const {
    return ui->treeWidget;
}

// Both bounds are included and the order of m_list is kept. The result holds the same record
// pointers as m_list, not copies.
tree::ItemList ChapterWidget::of_kinds(int first, int last) const {
    tree::ItemList result;
    for (tree::ItemData* record : m_list) {
        if (record->category >= first && record->category <= last)
            result.append(record);
    }
    return result;
}

tree::ItemList ChapterWidget::chapters_list() const {
    return of_kinds(tree::kChapter, tree::kChapter);
}

tree::ItemList ChapterWidget::part_list() const {
    return of_kinds(tree::kSection, tree::kSection);
}

tree::ItemList ChapterWidget::chapter_part_list() const {
    return of_kinds(tree::kChapter, tree::kSection);
}

tree::ItemData* ChapterWidget::find_item(const QString& uuid) const {
    // The course is checked apart from m_list, so its own uuid resolves too; null means that no
    // loaded record has the uuid.
    if (m_course && m_course->uuid == uuid)
        return m_course;
    for (tree::ItemData* record : m_list) {
        if (record->uuid == uuid)
            return record;
    }
    return nullptr;
}

void ChapterWidget::set_course_item(tree::ItemData* course) {
    m_course = course;
    on_pushButton_refresh_clicked();
}

void ChapterWidget::on_pushButton_refresh_clicked() {
    if (!m_course)
        return;
    ui->treeWidget->rebuild({}, m_course->uuid);
    ui->stackedWidget->setCurrentIndex(1);
    auto* job = NetMgr::instance()->create_job<GetCourseList>(false);
    connect(job, &GetCourseList::sg_list, this, &ChapterWidget::slot_list);
    job->start(m_course->uuid, m_course);
}

// Needs m_course to be set, which the refresh checks before it asks. With no chapters or sections
// in the reply, page 0 is shown and the tree stays as the refresh emptied it.
void ChapterWidget::slot_list(tree::ItemList list) {
    m_list = list;
    const tree::ItemList nodes = chapter_part_list();
    if (nodes.isEmpty()) {
        ui->stackedWidget->setCurrentIndex(0);
    } else {
        ui->treeWidget->rebuild(nodes, m_course->uuid);
        if (!last_touched.isEmpty()) {
            tree::TreeData* registry = ui->treeWidget->registry();
            // Opening the parent brings a section that was just added into view; a parent without
            // a tree item is skipped.
            tree::ItemData* parent = registry->find_parent(registry->find(last_touched));
            if (parent && parent->tree_item)
                parent->tree_item->setExpanded(true);
        }
    }
    // Cleared on both paths, so that a later plain refresh doesn't open the same parent again.
    last_touched.clear();
    emit sg_showPage(m_course->uuid, m_course->name);
}

void ChapterWidget::show_dialog(QWidget* dialog) {
    // show() does nothing on a widget that is already visible, so it is hidden first.
    dialog->hide();
    dialog->show();
}

AddChapterForm* ChapterWidget::chapter_dialog() {
    // The signal is connected only when the dialog is made; connecting on each call would add the
    // chapter several times for one click. If the dialog is deleted, the QPointer turns null and
    // the next call makes a new one.
    if (!add_chapter_form) {
        add_chapter_form = new AddChapterForm;
        uto::frame_modal(add_chapter_form);
        connect(add_chapter_form, &AddChapterForm::sg_addchapter, this, &ChapterWidget::slot_addChapter);
    }
    return add_chapter_form;
}

AddPartForm* ChapterWidget::part_dialog() {
    if (!add_part_form) {
        add_part_form = new AddPartForm;
        uto::frame_modal(add_part_form);
        connect(add_part_form, &AddPartForm::sg_addPart, this, &ChapterWidget::slot_addPart);
    }
    return add_part_form;
}

ChangeChapterPartNameForm* ChapterWidget::rename_dialog() {
    if (!rename_form) {
        rename_form = new ChangeChapterPartNameForm;
        uto::frame_modal(rename_form);
        connect(rename_form, &ChangeChapterPartNameForm::sg_changeName, this, &ChapterWidget::slot_changeName);
    }
    return rename_form;
}

void ChapterWidget::on_pushButton_addchapter_clicked() {
    show_dialog(chapter_dialog());
}

void ChapterWidget::add_node(int category, const QString& parent_uuid, const QString& name, int order) {
    auto* record = new tree::ItemData;
    record->category = category;
    record->name = name;
    record->parent_uuid = parent_uuid;
    // The uuid is made here before anything is sent, so last_touched can name the section without
    // waiting for the reply.
    record->uuid = uto::new_uuid_text();
    record->order_num = order;  // chapters and sections keep the number as typed
    if (category == tree::kSection)
        last_touched = record->uuid;
    auto* job = NetMgr::instance()->create_job<AddCourse>();
    connect(job, &NetObject::sg_finished, this, &ChapterWidget::slot_addChapter_finished);
    job->start({record});
}

void ChapterWidget::slot_addChapter(QString name, int order) {
    if (m_course)
        add_node(tree::kChapter, m_course->uuid, name, order);
}

// The uuid preselects its chapter in the dialog; the category isn't used.
void ChapterWidget::slot_addPart_ui(QString uuid, int) {
    AddPartForm* dialog = part_dialog();
    dialog->set_chapters(chapters_list(), uuid);
    show_dialog(dialog);
}

void ChapterWidget::slot_addPart(QString parent_uuid, QString name, int order) {
    add_node(tree::kSection, parent_uuid, name, order);
}

void ChapterWidget::slot_addChapter_finished(int) {
    on_pushButton_refresh_clicked();
}

void ChapterWidget::slot_changeName_ui(QString uuid) {
    tree::ItemData* record = find_item(uuid);
    if (!record)
        return;
    ChangeChapterPartNameForm* dialog = rename_dialog();
    dialog->open_for(uuid, record->name, record->order_num);
    show_dialog(dialog);
}

void ChapterWidget::slot_changeName(QString uuid, QString name, int order_num) {
    tree::ItemData* record = find_item(uuid);
    if (!record)
        return;
    // The loaded record is changed in place before the server answers; the reload then replaces
    // m_list with the list it receives.
    record->name = name;
    record->order_num = order_num;
    last_touched = uuid;
    auto* job = NetMgr::instance()->create_job<UpdateCourse>();
    connect(job, &NetObject::sg_finished, this, &ChapterWidget::slot_changeName_Finished);
    job->start({record});
}

void ChapterWidget::slot_changeName_Finished(int) {
    on_pushButton_refresh_clicked();
}

void ChapterWidget::slot_delete(QString uuid) {
    tree::ItemData* record = find_item(uuid);
    if (!record)
        return;
    auto* job = NetMgr::instance()->create_job<DeleteCourseEx>();
    connect(job, &NetObject::sg_finished, this, &ChapterWidget::slot_deleteFinished);
    job->start(record);
}

void ChapterWidget::slot_deleteFinished(int) {
    on_pushButton_refresh_clicked();
}

// Sends all items of the tree's registry rather than one record, and connects no finish slot, so
// no reload is started from here.
void ChapterWidget::on_pushButton_uptoservice_clicked() {
    auto* job = NetMgr::instance()->create_job<UpdateCourse>();
    job->start(ui->treeWidget->registry()->items());
}

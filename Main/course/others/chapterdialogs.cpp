/*
 * Takes what was typed or picked in the small dialogs, checks it and hands it on as a signal;
 * nothing here changes a record. The name dialogs share one path: trim, check the length, emit if
 * there is something to send, close. A name that is too long returns before close(), so the dialog
 * stays open with the text in it. The move dialog fills its second box from the choice in the
 * first and reports one target uuid.
 */
#include "course/others/chapterdialogs.h"

#include "course/data/courseedit.h"
#include "frame/messagebox.h"
#include "ui_addchapterform.h"
#include "ui_addpartform.h"
#include "ui_changechapterpartnameform.h"
#include "ui_movevideoform.h"

namespace {

// True when the name is short enough; otherwise the dialog's box has been shown.
bool name_fits(const QString& name, const QString& message) {
    // The limit itself passes: 22 characters are accepted, 23 bring up the box and return false.
    if (tree::character_count(name) <= kChapterNameLimit)
        return true;
    uto::message_box(QObject::tr("提示"), message, {QObject::tr("确定")});
    return false;
}

// The last entry of a move box is treated as no choice, and so is a box with nothing selected:
// with three entries, index 2 or -1 gives true, index 0 or 1 gives false.
bool is_last(const QComboBox* box) {
    return box->currentIndex() < 0 || box->currentIndex() == box->count() - 1;
}

}  // namespace

AddChapterForm::AddChapterForm(QWidget* parent) : QWidget(parent), ui(new Ui::AddChapterForm) {
    ui->setupUi(this);
}

AddChapterForm::~AddChapterForm() {
    delete ui;
}

void AddChapterForm::on_pushButton_chapteradd_clicked() {
    const QString name = ui->lineEdit_chaptername->text().trimmed();
    if (!name_fits(name, tr("章名长度超过22个字符!")))
        return;
    if (!name.isEmpty())
        emit sg_addchapter(name, ui->spinBox_chapter_order->value());
    close();
}

AddPartForm::AddPartForm(QWidget* parent) : QWidget(parent), ui(new Ui::AddPartForm) {
    ui->setupUi(this);
}

AddPartForm::~AddPartForm() {
    delete ui;
}

void AddPartForm::set_chapters(const tree::ItemList& chapters, const QString& selected) {
    ui->comboBox_chapters->clear();
    int chosen = -1;
    for (const tree::ItemData* chapter : chapters) {
        // The count before addItem is the index this chapter is about to get; the first match is
        // kept if a uuid occurs twice.
        if (chosen < 0 && chapter->uuid == selected)
            chosen = ui->comboBox_chapters->count();
        ui->comboBox_chapters->addItem(chapter->name, chapter->uuid);
    }
    ui->comboBox_chapters->setCurrentIndex(qMax(chosen, 0));
}

void AddPartForm::on_pushButton_partadd_clicked() {
    const QString name = ui->lineEdit_partname->text().trimmed();
    if (!name_fits(name, tr("节名长度超过22个字符!")))
        return;
    // With no chapter in the box there is no parent uuid to send, so the dialog closes without a
    // signal.
    if (!name.isEmpty() && ui->comboBox_chapters->count() > 0)
        emit sg_addPart(ui->comboBox_chapters->currentData().toString(), name, ui->spinBox_part_order->value());
    close();
}

ChangeChapterPartNameForm::ChangeChapterPartNameForm(QWidget* parent)
    : QWidget(parent), ui(new Ui::ChangeChapterPartNameForm) {
    ui->setupUi(this);
}

ChangeChapterPartNameForm::~ChangeChapterPartNameForm() {
    delete ui;
}

void ChangeChapterPartNameForm::open_for(const QString& uuid, const QString& name, int order_num) {
    m_uuid = uuid;
    m_name = name;
    m_order = order_num;
    ui->lineEdit_name->setText(name);
    ui->spinBox_order->setValue(order_num);
}

void ChangeChapterPartNameForm::on_pushButton_namechange_clicked() {
    const QString name = ui->lineEdit_name->text().trimmed();
    const int order = ui->spinBox_order->value();
    if (!name_fits(name, tr("章节名长度超过22个字符!")))
        return;
    // Opened with "A" and 1, an unchanged form emits nothing, while "A" with 2 does; m_name and
    // m_order are the values open_for stored.
    if ((!name.isEmpty() && name != m_name) || order != m_order)
        emit sg_changeName(m_uuid, name, order);
    close();
}

MoveVideoForm::MoveVideoForm(QWidget* parent) : QWidget(parent), ui(new Ui::MoveVideoForm) {
    ui->setupUi(this);
    connect(ui->comboBox_first, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MoveVideoForm::slot_comboBox_first_currentIndexChanged);
}

MoveVideoForm::~MoveVideoForm() {
    delete ui;
}

void MoveVideoForm::set_lists(const tree::ItemList& chapter_list, const tree::ItemList& section_list,
                              const QString& parent_uuid, int item) {
    move_item = item;
    chapters = chapter_list;
    sections = section_list;
    const tree::Choices choices = tree::node_choices(chapters, parent_uuid, tr("无章"));
    // Clearing and filling the box would fire currentIndexChanged and run the slot on a
    // half-filled box. The slot is called once by hand at the end instead.
    QSignalBlocker quiet(ui->comboBox_first);
    ui->comboBox_first->clear();
    for (int i = 0; i < choices.names.size(); ++i) ui->comboBox_first->addItem(choices.names[i], choices.uuids[i]);
    ui->comboBox_first->setCurrentIndex(choices.selected);
    slot_comboBox_first_currentIndexChanged(choices.selected);
}

void MoveVideoForm::slot_comboBox_first_currentIndexChanged(int index) {
    const QString chapter_uuid = ui->comboBox_first->itemData(index).toString();
    tree::ItemList in_chapter;
    // The list holds pointers, so the records given to set_lists must stay alive while the dialog
    // is in use: this runs again whenever the chapter changes.
    for (tree::ItemData* section : sections) {
        if (section->parent_uuid == chapter_uuid)
            in_chapter.append(section);
    }
    const tree::Choices choices = tree::node_choices(in_chapter, QString(), tr("无节"));
    ui->comboBox_second->clear();
    for (int i = 0; i < choices.names.size(); ++i) ui->comboBox_second->addItem(choices.names[i], choices.uuids[i]);
    ui->comboBox_second->setCurrentIndex(choices.selected);
}

void MoveVideoForm::on_pushButton_move_clicked() {
    close();
    // The deepest real choice wins: the section, else the chapter, else "0". With a chapter picked
    // and the second box left on its last entry, the chapter's uuid is sent.
    if (!is_last(ui->comboBox_second))
        emit sg_moveto(ui->comboBox_second->currentData().toString(), move_item);
    else if (!is_last(ui->comboBox_first))
        emit sg_moveto(ui->comboBox_first->currentData().toString(), move_item);
    else
        emit sg_moveto(QStringLiteral("0"), move_item);
}

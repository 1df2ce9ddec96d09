/*
 * Collects a course's name, description, catalogue place, order and advert, and sends them as a
 * create or an update request. set_data fills the widgets and sets edit_record, which is null for
 * a new course; the button handler copies the widgets into a record through check_and_fill and
 * starts the network job. When a cover still has to be uploaded, the course update waits for that
 * upload. Both paths end in slot_net_finished, which stores the uuid and emits sg_refresh, so the
 * form has to outlive its own closing.
 */
#include "course/others/addcourseform.h"

#include "course/data/courseedit.h"
#include "course/data/treedata.h"
#include "course/nets/addcourseex.h"
#include "course/nets/updatecourseex.h"
#include "course/nets/uploadimg.h"
#include "course/others/treewidget.h"
#include "frame/common/common.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/skin/skinenv.h"
#include "frame/net/netmgr.h"
#include "ui_addcourseform.h"

namespace {

// Replaces the entries of a box. An entry shows a name and carries its uuid as item data, which
// chosen_uuid and the first box's slot read back, so names and uuids must run in parallel.
void fill_box(QComboBox* box, const tree::Choices& choices) {
    box->clear();
    for (int i = 0; i < choices.names.size(); ++i) box->addItem(choices.names[i], choices.uuids[i]);
    box->setCurrentIndex(choices.selected);
}

// The uuid of the current entry, empty for the last one ("无分类") or none.
QString chosen_uuid(const QComboBox* box) {
    // With three entries, indexes 0 and 1 give their uuid while index 2 gives an empty text.
    if (box->count() == 0 || box->currentIndex() == box->count() - 1 || box->currentIndex() < 0)
        return {};
    return box->currentData().toString();
}

}  // namespace

AddCourseForm::AddCourseForm(TreeWidget* tree, QWidget* parent)
    : QWidget(parent), ui(new Ui::AddCourseForm), m_tree(tree) {
    ui->setupUi(this);
    setWindowTitle(tr("创建课程"));
    setMinimumSize(QSize(680, 720) * uto::skin_scale());
}

AddCourseForm::~AddCourseForm() {
    delete ui;
}

void AddCourseForm::fill_first(const QString& wanted) {
    fill_box(ui->comboBox_first, tree::category_choices(m_tree->registry(), wanted, tr("无分类")));
}

void AddCourseForm::fill_second(const QString& category_uuid, const QString& wanted) {
    fill_box(ui->comboBox_second,
             tree::subcategory_choices(m_tree->registry(), category_uuid, wanted, tr("无分类")));
}

// The subcategories depend on the category, so a new category refills the second box with no
// wanted entry.
void AddCourseForm::slot_comboBox_first_currentIndexChanged(int index) {
    fill_second(ui->comboBox_first->itemData(index).toString(), QString());
}

void AddCourseForm::set_data(tree::ItemData* course, tree::ItemData* parent, tree::ItemData* grandparent) {
    edit_record = course;
    ui->widget_image->set_course(course, tree::kCoverPicture);
    ui->widget_image_ad->set_course(course, tree::kAdvertPicture);
    ad_color = "#FFFFFF";
    ad_font = 10;
    // Disconnected while the boxes are filled: fill_first moves the current index, and the slot
    // would then refill the second box on its own. The connect at the end restores it, so repeated
    // set_data calls still leave a single connection.
    disconnect(ui->comboBox_first, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
               &AddCourseForm::slot_comboBox_first_currentIndexChanged);
    ui->label_course_number->hide();
    ui->lineEdit_course_number->hide();
    if (course) {
        ui->spinBox_orderNum->setValue(tree::kOrderBase - course->order_num);
        tree::ItemData* category = grandparent;
        tree::ItemData* subcategory = parent;
        // A course can sit directly under a category. Then the parent is the category itself and
        // there is no subcategory; otherwise the parent is the subcategory and the grandparent the
        // category.
        if (parent && parent->category == tree::kCategory) {
            category = parent;
            subcategory = nullptr;
        }
        ui->lineEdit_course_name->setText(course->name);
        ui->textEdit_discrible->setPlainText(course->discrible);
        ui->lineEdit_course_number->setText(course->remark1);
        const tree::AdvertText advert = tree::read_advert(course->remark2);
        ad_font = advert.font;
        ad_color = advert.color;
        ui->lineEdit_ad_words->setText(advert.words);
        ui->spinBox_duration->setValue(course->duration);
        // The duration on the advert picture's record wins over the one on the course.
        if (tree::ItemData* picture = tree::first_image(course, tree::kAdvertPicture))
            ui->spinBox_duration->setValue(picture->duration);
        // Called directly because setValue emits nothing when the value stays the same, and the
        // label would keep its old text.
        on_spinBox_duration_valueChanged(ui->spinBox_duration->value());
        const QString category_uuid = category ? category->uuid : QString();
        fill_first(category_uuid);
        fill_second(category_uuid, subcategory ? subcategory->uuid : QString());
        ui->pushButton_course_create->setText(tr("修改课程"));
        setWindowTitle(tr("修改课程"));
        ui->widget_img->show();
        show_advert_group();
    } else {
        ui->lineEdit_course_name->setPlaceholderText(tr("请为您的课程命名"));
        ui->textEdit_discrible->setPlainText(tr("介绍该课程内容详情..."));
        fill_first(QString());
        fill_second(QString(), QString());
        ui->pushButton_course_create->setText(tr("创建课程"));
        setWindowTitle(tr("创建课程"));
        ui->widget_ad->hide();
        ui->widget_img->hide();
        setMinimumSize(QSize(680, 540) * uto::skin_scale());
    }
    connect(ui->comboBox_first, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &AddCourseForm::slot_comboBox_first_currentIndexChanged);
}

void AddCourseForm::show_advert_group() {
    // Without global data the advert group stays hidden. The minimum height follows it: 720 with
    // the group, 540 without, both before scaling.
    const bool open = global_data && global_data->ad_open();
    ui->widget_ad->setVisible(open);
    setMinimumSize(QSize(680, open ? 720 : 540) * uto::skin_scale());
}

QString AddCourseForm::check_and_fill(tree::ItemData& course) {
    tree::CourseInput input;
    input.name = ui->lineEdit_course_name->text();
    input.description = ui->textEdit_discrible->toPlainText();
    input.number = ui->lineEdit_course_number->text();
    input.advert_words = ui->lineEdit_ad_words->text();
    input.order = ui->spinBox_orderNum->value();
    input.category_uuid = chosen_uuid(ui->comboBox_first);
    // A subcategory counts only beneath a chosen category, so a leftover choice in the second box
    // is dropped when the first has none.
    input.subcategory_uuid = input.category_uuid.isEmpty() ? QString() : chosen_uuid(ui->comboBox_second);
    input.advert_font = ad_font;
    input.advert_color = ad_color;
    // An empty text means the input was accepted; the record is tied to the tree only in that
    // case.
    const QString error = tree::check_and_fill_course(input, course);
    if (error.isEmpty())
        course.tree_view = m_tree;
    return error;
}

void AddCourseForm::on_pushButton_course_create_clicked() {
    if (!edit_record) {
        auto* course = new tree::ItemData;
        // The new record is filled before the form keeps it. Rejected input can then delete it and
        // leave edit_record null, so the next click tries to create again.
        const QString error = check_and_fill(*course);
        if (!error.isEmpty()) {
            delete course;
            uto::message_box(tr("提示"), error, {tr("确定")}, window());
            return;
        }
        // From here the form holds the created record, and slot_net_finished can take its uuid
        // when the reply arrives.
        edit_record = course;
        course->uuid = uto::new_uuid_text();
        auto* job = NetMgr::instance()->create_job<AddCourseEx>();
        connect(job, &NetObject::sg_finished, this, &AddCourseForm::slot_net_finished);
        job->start(course, nullptr);
        close();
        return;
    }
    const QString error = check_and_fill(*edit_record);
    if (!error.isEmpty()) {
        uto::message_box(tr("提示"), error, {tr("确定")}, window());
        return;
    }
    tree::ItemData* cover = ui->widget_image->selected_record();
    ui->widget_image_ad->upload_selected(ui->spinBox_duration->value());
    if (cover && cover->need_upload) {
        // The course request registers the cover: its file goes to the storage first.
        auto* upload = NetMgr::instance()->create_job<UpLoadImg>();
        // The pointer is captured by value, so the update still concerns this course if set_data
        // changes edit_record while the upload runs.
        tree::ItemData* course = edit_record;
        connect(upload, &UpLoadImg::sg_uploaded, this, [this, course](tree::ItemData* picture) {
            update_course(course, picture);
        });
        upload->upload(cover);
    } else {
        // Null is passed both when no cover is selected and when the selected one needs no upload.
        update_course(edit_record, nullptr);
    }
    close();
}

void AddCourseForm::update_course(tree::ItemData* course, tree::ItemData* cover) {
    auto* job = NetMgr::instance()->create_job<UpdateCourseEx>();
    connect(job, &NetObject::sg_finished, this, &AddCourseForm::slot_net_finished);
    job->start(course, cover, false);
}

void AddCourseForm::slot_net_finished(int) {
    // Stored before the signal, because the refresh it starts in CategoryForm later reads
    // last_uuid() to show this course again.
    if (edit_record)
        m_last_uuid = edit_record->uuid;
    emit sg_refresh();
}

void AddCourseForm::on_spinBox_duration_valueChanged(int value) {
    // A duration of 0 or less is labelled as not shown; from 1 up the label is the unit, seconds.
    ui->label_timesecond->setText(value < 1 ? tr("不显示") : tr("秒"));
}

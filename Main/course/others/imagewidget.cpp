/*
 * Shows one picture of a course and lets the user replace it. set_course resets the widget and
 * load_picture looks up the stored record: a cached file with the right MD5 is shown at once,
 * otherwise it is downloaded, and both ways end in slot_update. A file picked by a click goes
 * through choose_file instead, and upload_selected sends it. m_path and m_image describe the
 * picture on show and change together.
 */
#include "course/others/imagewidget.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include "course/data/courseedit.h"
#include "course/nets/downloadimg.h"
#include "course/nets/uploadimg.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/net/netmgr.h"
#include "share/icommon.h"
#include "share/iuser.h"

namespace {

// Gives an empty string while the application manager is not available. The path is handed over in
// the file system's own encoding.
QString md5_of(const QString& path) {
    if (!app_mgr || !app_mgr->common())
        return {};
    return QString::fromStdString(app_mgr->common()->md5_file(QFile::encodeName(path).constData()));
}

}  // namespace

ImageWidget::ImageWidget(QWidget* parent)
    : QWidget(parent),
      default_image(":/images/course/default_image.png"),
      add_image(":/images/course/add.png"),
      add_hover_image(":/images/course/add_hover.png") {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

// 1048576 is 1024 * 1024 bytes and 204800 is 200 * 1024, which matches the two messages in
// choose_file.
qint64 ImageWidget::size_limit(int type) {
    return type == tree::kAdvertPicture ? 1048576 : 204800;
}

void ImageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A file that could not be decoded also leaves m_image null, so it ends up with the same
    // placeholders as no picture.
    const QImage* shown = &m_image;
    if (m_image.isNull())
        shown = !isEnabled() ? &default_image : hovered ? &add_hover_image : &add_image;
    painter.drawImage(rect(), *shown);
}

void ImageWidget::enterEvent(QEvent*) {
    hovered = true;
    update();
}

void ImageWidget::leaveEvent(QEvent*) {
    hovered = false;
    update();
}

void ImageWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed = true;
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed && event->button() == Qt::LeftButton) {
        // Reset before the dialog opens, since that call returns only once the user is done.
        pressed = false;
        slot_selectFiles();
    }
}

void ImageWidget::slot_selectFiles() {
    const QString path = QFileDialog::getOpenFileName(this, tr("选择图片文件"), QString(), tr("Images (*.png *.jpg)"));
    if (!path.isEmpty())
        choose_file(path);
}

bool ImageWidget::choose_file(const QString& chosen) {
    const QString path = QString(chosen).replace('\\', '/');
    // Checked before any member changes, so a refused file leaves the current picture in place. A
    // cover of exactly 204800 bytes still passes.
    if (QFileInfo(path).size() > size_limit(image_type)) {
        uto::message_box(tr("提示"),
                         image_type == tree::kAdvertPicture ? tr("选择图片不允许超过1024k") : tr("选择图片不允许超过200k"),
                         {tr("确定")});
        return false;
    }
    m_path = path;
    m_image = QImage(path);
    update();
    return true;
}

void ImageWidget::set_course(tree::ItemData* course, int type) {
    image_type = type;
    // slot_update ignores a path equal to m_path, so the old path must go before load_picture
    // runs.
    m_path.clear();
    m_image = QImage();
    m_course = course;
    load_picture();
    update();
}

void ImageWidget::load_picture() {
    tree::ItemData* record = tree::first_image(m_course, image_type);
    if (!record)
        return;
    if (!record->file_path.isEmpty() && QFileInfo::exists(record->file_path)) {
        if (md5_of(record->file_path).compare(record->src_md5, Qt::CaseInsensitive) == 0) {
            slot_update(record);
            return;
        }
        QFile::remove(record->file_path);  // a damaged or stale copy
    }
    if (record->file_path.isEmpty())
        return;  // the server's names could not make a cache path
    // Created and connected once, then reused; connecting on each call would run slot_update
    // several times per download.
    if (!download) {
        download = new DownLoadImg(this);
        connect(download, &DownLoadImg::sg_item_finished, this, &ImageWidget::slot_update);
    }
    download->start(record);
}

void ImageWidget::slot_update(tree::ItemData* item) {
    if (!item || item->file_path == m_path)
        return;
    m_image = QImage();
    m_path = item->file_path;
    if (!m_path.isEmpty())
        m_image = QImage(m_path);
    update();
}

tree::ItemData* ImageWidget::make_image_record(const QString& path) {
    const QFileInfo info(path);
    tree::PictureFile file;
    file.path = path;
    file.md5 = md5_of(path);
    file.size = info.size();
    file.name = info.fileName();
    file.suffix = info.suffix();
    const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    return tree::make_image_record(m_course, image_type, file, account);
}

// slot_update sets m_path as well, so a stored picture on show also yields a record here.
tree::ItemData* ImageWidget::selected_record() {
    return m_path.isEmpty() ? nullptr : make_image_record(m_path);
}

void ImageWidget::upload_selected(int duration) {
    if (m_path.isEmpty() || !m_course)
        return;
    tree::ItemData* record = make_image_record(m_path);
    record->duration = duration == 0 ? -1 : duration;
    // A job of its own each time: an earlier upload may still be on its way.
    auto* job = NetMgr::instance()->create_job<UpLoadImg>();
    connect(job, &UpLoadImg::sg_item_finished, this, &ImageWidget::slot_update);
    job->start(record, m_course);
}

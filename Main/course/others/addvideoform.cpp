/*
 * Drives the dialog that gathers video files for one section and hands them to its table, which
 * holds the work. A target or a resumed journal first empties the table and sets the section;
 * chosen files then pass the checks for format advice, free space and duplicates before they
 * become rows. The start button and the working flag change together: they go busy before the
 * table is started and idle again on its finished signal. The save folder reaches the settings,
 * the label and the table through one checked path, at construction too.
 */
#include "course/others/addvideoform.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include "course/items/addvideorules.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "course/items/workjournal.h"
#include "course/items/worklist.h"
#include "course/others/formatnoteform.h"
#include "course/others/videotablewidget.h"
#include "frame/gdata.h"
#include "frame/longwork.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/platform/platform.h"
#include "share/iconfig.h"
#include "share/iuser.h"
#include "ui_addvideoform.h"

namespace {

// Null while there is no application manager, so callers test the result before reading or writing
// a setting.
share::IConfig* settings() {
    return app_mgr ? app_mgr->config() : nullptr;
}

}  // namespace

AddVideoForm::AddVideoForm(QWidget* parent) : QWidget(parent), ui(new Ui::AddVideoForm) {
    ui->setupUi(this);
    setWindowTitle(tr("添加视频"));
    m_course_id = -1;
    ui->tableWidget->set_local(true);
    connect(ui->label_changepos, &QLabel::linkActivated, this, &AddVideoForm::slot_linkActivated);
    connect(ui->label_opendir, &QLabel::linkActivated, this, &AddVideoForm::slot_linkActivatedDir);
    connect(ui->label_formatnote, &QLabel::linkActivated, this, &AddVideoForm::slot_linkFormatNote);
    connect(ui->tableWidget, &VideoTableWidget::sg_finished, this, &AddVideoForm::slot_encryptup_finished);
    // Comes last because it writes to the label and the table, which exist only after setupUi. It
    // may also open a message box when the folder fails its check.
    slot_readcfg();
}

AddVideoForm::~AddVideoForm() {
    delete ui;
}

VideoTableWidget* AddVideoForm::table() const {
    return ui->tableWidget;
}

// Replaces the table's rows with an empty list, so it also serves as a reset. A null section is
// accepted and gives an empty uuid.
void AddVideoForm::set_target(int course_id, tree::ItemData* section, const QString& title, int order_base) {
    m_course_id = course_id;
    m_section = section;
    ui->label_addvideo_title->setText(title);
    ui->tableWidget->set_list(section ? section->uuid : QString(), {}, order_base);
    attach_journal();
    show_working(false);
}

// Account 0 stands for nobody signed in. It is looked up again for every new target and resume
// offer, because the account may have changed since the form was built.
void AddVideoForm::attach_journal() {
    const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    ui->tableWidget->work()->set_journal(uto::WorkJournal::of_account(account));
}

// True means the question was asked, whichever way it was answered; running work or an empty
// journal gives false.
bool AddVideoForm::offer_resume() {
    if (m_working)
        return false;
    // The work list needs this account's journal before it is told to discard or resume.
    attach_journal();
    const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
    uto::WorkJournal* journal = uto::WorkJournal::of_account(account);
    const int count = journal ? journal->unfinished().size() : 0;
    if (count == 0)
        return false;
    WorkList* work = ui->tableWidget->work();
    if (uto::message_box(tr("提示"), tr("有 %1 个未完成的视频，是否继续？").arg(count), {tr("继续"), tr("放弃")}) != 0) {
        // Whatever that work left, in the save folder and on the server, goes too.
        work->discard_unfinished();
        return true;
    }
    // Resumed work is not tied to the section chosen before, so the target goes back to its unset
    // values.
    m_course_id = -1;
    m_section = nullptr;
    ui->tableWidget->set_list(QString(), {}, 0);
    QStringList notes;
    qint64 kept = 0;
    for (VideoItem* job : work->resume(&notes)) {
        ui->tableWidget->add_row(job);
        kept += job->kept_bytes();
    }
    ui->label_addvideo_title->setText(kept > 0 ? tr("未完成的视频：%1").arg(WorkList::kept_note(kept))
                                               : tr("未完成的视频"));
    // Shown even when no job came back, since the notes may be all there is to tell.
    if (!notes.isEmpty())
        uto::message_box(tr("提示"), notes.join('\n'), {tr("确定")});
    // A window that is already visible ignores show(), hence the hide() first.
    hide();
    show();
    raise();
    // With no rows the button stays enabled, as there is nothing to start.
    if (ui->tableWidget->rowCount() > 0) {
        show_working(true);
        ui->tableWidget->start_all();
    }
    return true;
}

void AddVideoForm::show_working(bool working) {
    m_working = working;
    ui->pushButton_encrypt_upload->setText(working ? tr("加密上传中...") : tr("开始加密并上传"));
    ui->pushButton_encrypt_upload->setEnabled(!working);
}

void AddVideoForm::watch_frame(QObject* frame) {
    if (!frame)
        return;
    m_frame = frame;
    frame->installEventFilter(this);
}

// The home folder stands in when nothing is stored or the stored folder is gone; it then passes
// the same check and is stored in turn.
void AddVideoForm::slot_readcfg() {
    QString path = QDir::homePath();
    const QString stored = settings() ? settings()->value("uto_save_path").toString() : QString();
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        path = stored;
    apply_save_path(path);
}

// A refused folder changes nothing: setting, label and table keep the previous one.
void AddVideoForm::apply_save_path(const QString& path) {
    if (!check_save_path(path))
        return;
    if (settings())
        settings()->set_value("uto_save_path", path);
    ui->label_url->setText(path);
    ui->tableWidget->set_save_dir(path);
}

bool AddVideoForm::check_save_path(const QString& path) {
    const uto::FolderCheck check = uto::check_save_folder(path);
    switch (check.verdict) {
    case uto::FolderCheck::kMissing:
        uto::message_box(tr("提示"), tr("存储路径无效, 请重新选择 '文件夹' 路径!"), {tr("确定")}, this);
        return false;
    case uto::FolderCheck::kNotWritable:
        uto::message_box(tr("提示"), tr("当前路径没有读写权限,请以管理员权限运行软件 \n %1").arg(path), {tr("确定")});
        return false;
    // Low space is the one verdict left to the user: the first button gives 0 and accepts the
    // folder, any other result refuses it.
    case uto::FolderCheck::kLowSpace:
        return uto::message_box(tr("提示"),
                                tr("保存位置%1分区空间不足%2M, 可能会导致加密视频失败！ ")
                                    .arg(check.root)
                                    .arg(uto::kLowSpaceMegabytes),
                                {tr("继续"), tr("取消")}, this) == 0;
    case uto::FolderCheck::kOk:
        break;
    }
    return true;
}

void AddVideoForm::slot_linkActivated(QString) {
    const QString dir = QFileDialog::getExistingDirectory(this, tr("选择存储路径"), QDir::homePath(),
                                                          QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        apply_save_path(QString(dir).replace('\\', '/'));
}

void AddVideoForm::slot_linkActivatedDir(QString) {
    uto::platform::open_folder(ui->label_url->text());
}

void AddVideoForm::slot_linkFormatNote(QString) {
    FormatNoteForm::instance()->hide();
    FormatNoteForm::instance()->show();
}

void AddVideoForm::on_pushButton_addvideo_clicked() {
    const QString last = settings() ? settings()->value("last_open_path").toString() : QString();
    const QStringList paths = QFileDialog::getOpenFileNames(this, tr("打开文件"),
                                                            last.isEmpty() ? QDir::homePath() : last,
                                                            uto::video_file_filter());
    if (!paths.isEmpty())
        add_files(paths);
}

// The list must not be empty, since its first entry is read below; the button's slot returns early
// on a cancelled dialog.
void AddVideoForm::add_files(const QStringList& paths) {
    if (uto::format_advice_due(paths) && FormatNoteForm::instance()->should_show()) {
        FormatNoteForm::instance()->hide();
        FormatNoteForm::instance()->show();
    }
    // The selection is weighed as a whole, so one that is too large adds no file. The message
    // rounds down: 1572864 bytes are shown as 1 M.
    const qint64 needed = uto::selection_bytes(paths);
    if (global_data && needed > global_data->free_space()) {
        uto::message_box(tr("提示"), tr("加密上传当前视频需要空间%1 M , 当前剩余空间不够！").arg(needed / 1048576),
                         {tr("确定")});
        return;
    }
    if (settings())
        settings()->set_value("last_open_path", paths.first());
    for (const QString& path : paths) {
        // Twice in one list is allowed (each gets an output of its own) but is rarely meant.
        if (ui->tableWidget->has_source(path) &&
            uto::message_box(tr("提示"), tr("%1 已在列表中，是否再次添加？").arg(QFileInfo(path).fileName()),
                             {tr("是"), tr("否")}, this) != 0)
            continue;
        ui->tableWidget->slot_add_item(m_course_id, path);
    }
}

void AddVideoForm::on_pushButton_encrypt_upload_clicked() {
    if (ui->tableWidget->rowCount() == 0)
        return;
    // Set before the start: should the table finish within start_all(), the finished slot still
    // has the last word and the button is not left disabled.
    show_working(true);
    ui->tableWidget->start_all();
}

void AddVideoForm::slot_encryptup_finished() {
    // Idle first, so that whoever receives the signal already sees is_working() as false.
    show_working(false);
    emit sg_finished();
}

bool AddVideoForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_frame && event->type() == QEvent::Close) {
        qDebug() << "close event" << event->type();
        if (ui->tableWidget->has_work_left()) {
            const int choice = uto::message_box(tr("提示"), tr("加密上传未完成，是否确认退出！"),
                                                {tr("确定"), tr("取消")}, this);
            if (choice != 0) {
                // Both steps are needed: ignore() keeps the window open, and returning true keeps
                // the event from the frame, whose default close handler would accept it again.
                event->ignore();
                return true;
            }
            // After consent the work is stopped first, then the event travels on and the frame
            // closes.
            ui->tableWidget->stop_all();
            show_working(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

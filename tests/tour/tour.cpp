// Drives the real program against a running course server on a virtual screen
// and saves pictures of what a publisher sees: signed in with a catalogue, and
// further steps as the program grows. Run by scripts/screenshots; not a test.
//   uto_tour OUT_DIR SERVER_URL USER PASSWORD
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QMessageBox>
#include <QProcess>
#include <QToolTip>
#include <QStackedWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <functional>
#include "account/accountparts.h"
#include "account/logindlg.h"
#include "course/data/treedata.h"
#include "course/nets/addcourse.h"
#include "course/nets/addcourseex.h"
#include "course/others/addcourseform.h"
#include "course/others/categoryform.h"
#include "course/others/chapterwidget.h"
#include "course/others/coursedetailform.h"
#include "course/others/courseform.h"
#include "course/items/videoitem.h"
#include "course/others/addvideoform.h"
#include "course/items/addvideorules.h"
#include "course/others/imagewidget.h"
#include "course/others/itemwidget.h"
#include "course/others/operateform.h"
#include "course/others/videoswidget.h"
#include "course/others/videotablewidget.h"
#include "ui_addvideoform.h"
#include "ui_addcourseform.h"
#include "ui_chapterwidget.h"
#include "ui_itemwidget.h"
#include "ui_operateform.h"
#include "course/others/treewidget.h"
#include "frame/appdata.h"
#include "frame/common/common.h"
#include "frame/longwork.h"
#include "frame/center/maincenter.h"
#include "frame/gdata.h"
#include "frame/messagebox.h"
#include "frame/mgr.h"
#include "frame/qttranslations.h"
#include "frame/net/netmgr.h"
#include "frame/skin/messageboxui.h"
#include "frame/skin/skin.h"
#include "frame/skin/skinenv.h"
#include "frame/skin/skinform.h"
#include "frame/skin/skinresources.h"
#include "share/iconfig.h"
#include "share/iuser.h"
#include "windowshot.h"

namespace {

// Set once by main from the first argument, before any picture is taken; shoot puts it in front of
// each file name.
QString out_dir;

// Polls `done` while running the event loop, so network replies, timers and repaints go on during
// the wait. The condition is tested before the clock, so one that already holds returns true
// without handling an event. Slots can run inside this call, so callers look up changed state
// again afterwards.
bool wait_for(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Handles what is pending for at most 20 ms and returns sooner when the queue is empty, so
        // the time limit above is looked at often.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The condition never comes true, so this lasts the whole time, and unlike a sleep it lets windows
// lay out and paint.
void pause(int ms) {
    wait_for([] { return false; }, ms);
}

// Returns the first match in Qt's unordered list of widgets, hidden ones included, so it suits
// types with a single instance. Null when there is none, which sign_in uses to wait for the dialog
// to exist.
template <class T>
T* find_widget() {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* found = qobject_cast<T*>(w))
            return found;
    }
    return nullptr;
}

// Ends the process from any depth, including inside a message handler or a timer callback. Because
// it does not return, callers go on to use the pointer they have just checked.
[[noreturn]] void fail(const QString& why) {
    qCritical().noquote() << "tour:" << why;
    std::exit(1);
}

// Usable only after main has set app_mgr. The cast reaches members such as main_frame() and
// frame_of(), and holds because main registers uto::create_skin as the factory.
uto::Skin* skin() {
    return dynamic_cast<uto::Skin*>(app_mgr->skin());
}

// The main frame goes first and so lies at the bottom; the windows passed in are laid over it in
// their order. The list is taken by value, so the caller's own is left as it was.
void shoot(const QString& name, QList<QWidget*> windows = {}) {
    windows.prepend(skin()->main_frame());
    shoot_windows(out_dir + "/" + name, windows);
    qInfo().noquote() << "tour: saved" << name;
}

// The signal is connected before `start` runs, so a job that finishes at once is still noticed.
// True means that sg_finished arrived within wait_for's default 15 seconds, and callers treat
// false as the end of the tour.
bool run_job(NetObject* job, const std::function<void()>& start) {
    bool done = false;
    QObject::connect(job, &NetObject::sg_finished, [&done] { done = true; });
    start();
    return wait_for([&] { return done; });
}

// Builds a record with its uuid made here, so children can name their parent before the server has
// seen either. `typed` is the position a user would enter: it is subtracted from the base, so
// position 1 gets a larger order_num than position 2.
tree::ItemData* node(const QString& name, int category, int typed, const QString& parent) {
    auto* r = new tree::ItemData;
    r->uuid = uto::new_uuid_text();
    r->name = name;
    r->category = category;
    r->parent_uuid = parent;
    r->order_num = tree::kOrderBase - typed;
    return r;
}

// A small catalogue of two categories, sub-categories and courses, made with the
// program's own requests when the account has none yet.
void seed_catalogue(CategoryForm* panel) {
    // Relies on a refresh having filled the registry first. A later run on the same account finds
    // records here and adds nothing.
    if (panel->tree_widget()->registry()->items().size() > 0)
        return;
    tree::ItemData* lang = node("语言文学", tree::kCategory, 1, "0");
    // Courses carry a description like a publisher's.
    tree::ItemData* art = node("艺术设计", tree::kCategory, 2, "0");
    // The parent's uuid already exists, which lets categories and sub-categories go out together
    // in one request below, parents listed first.
    tree::ItemData* poetry = node("古典诗词", tree::kSubCategory, 1, lang->uuid);
    tree::ItemData* writing = node("写作训练", tree::kSubCategory, 2, lang->uuid);
    tree::ItemData* paint = node("水彩入门", tree::kSubCategory, 1, art->uuid);
    auto* add = NetMgr::instance()->create_job<AddCourse>();
    if (!run_job(add, [&] { add->start({lang, art, poetry, writing, paint}); }))
        fail("the categories were not created");
    // Each entry is name, parent uuid and typed position. The parents differ on purpose:
    // sub-categories, a category itself, and "0" for the top level, where position 3 follows the
    // two categories.
    const QList<std::tuple<QString, QString, int>> courses = {
        {"唐诗三百首精讲", poetry->uuid, 1}, {"宋词鉴赏", poetry->uuid, 2}, {"议论文写作", writing->uuid, 1},
        {"色彩基础", paint->uuid, 1},         {"平面构成", art->uuid, 2},     {"新手导览", "0", 3}};
    for (const auto& [name, parent, typed] : courses) {
        auto* job = NetMgr::instance()->create_job<AddCourseEx>();
        tree::ItemData* course = node(name, tree::kCourse, typed, parent);
        course->discrible = "从入门到精通：" + name + "，共 12 讲，配套练习与讲义。";
        if (!run_job(job, [&] { job->start(course, nullptr); }))
            fail("a course was not created");
    }
}

// Fills in the real dialog and calls its login slot. The fields are found by object name, so
// renaming them in the form breaks this step at run time, not when compiling.
void sign_in(MainCenter& center, const QString& user, const QString& password) {
    if (!wait_for([] { return find_widget<LoginDlg>(); }))
        fail("no login dialog");
    center.slot_login(false);  // the title bar's login button
    LoginDlg* dialog = find_widget<LoginDlg>();
    dialog->findChild<QLineEdit*>("le_username")->setText(user);
    dialog->findChild<QLineEdit*>("le_password")->setText(password);
    dialog->on_tb_login_clicked();
    // The answer comes through the event loop, so the user's state is polled instead of being read
    // right after the slot returns.
    if (!wait_for([] { return app_mgr->user()->is_logged_in(); }))
        fail("not signed in");
}

// Presses the panel's refresh and returns once sg_showCourse has been emitted, so the registry can
// be read afterwards.
void refresh(CategoryForm* panel) {
    bool shown = false;
    auto connection = QObject::connect(panel, &CategoryForm::sg_showCourse, [&shown] { shown = true; });
    panel->on_pushButton_refresh_clicked();
    if (!wait_for([&] { return shown; }))
        fail("the catalogue did not load");
    // The slot writes to a local variable, so it must not stay connected after this function
    // returns.
    QObject::disconnect(connection);
}

// The course page of the named course, opened as a click in the catalogue does.
CourseDetailForm* open_course(CategoryForm* panel, const QString& name) {
    TreeWidget* tree = panel->tree_widget();
    for (tree::ItemData* record : tree->registry()->items()) {
        // Records without a row in the tree cannot be clicked and are passed over.
        if (record->name == name && record->tree_item) {
            tree->setCurrentItem(record->tree_item);
            // setCurrentItem does not emit itemClicked, so the slot is called by hand to open the
            // page.
            tree->slot_itemClicked(record->tree_item, 0);
            break;
        }
    }
    auto* course_form = find_widget<CourseForm>();
    CourseDetailForm* page = course_form ? course_form->current_detail() : nullptr;
    if (!page)
        fail("no course page for " + name);
    // An empty loaded() does not by itself keep the wait going: page 0 of the stack ends it too,
    // which is how a course without chapters gets through to build_chapters.
    if (!wait_for([page] {
            return !page->chapters()->loaded().isEmpty() || page->chapters()->form()->stackedWidget->currentIndex() == 0;
        }))
        fail("the chapters did not load");
    return page;
}

// Chapters and sections made through the page's own dialogs when it has none.
void build_chapters(CourseDetailForm* page) {
    ChapterWidget* chapters = page->chapters();
    // A course that already has chapters is left alone, so repeated runs do not pile up copies.
    if (!chapters->chapters_list().isEmpty())
        return;
    // Runs one change and waits for the sg_showPage that follows, so the next change starts from
    // the reloaded list. The connection is made before `act` and dropped afterwards because it
    // refers to the local flag.
    auto wait_reload = [chapters](const std::function<void()>& act) {
        bool done = false;
        auto connection = QObject::connect(chapters, &ChapterWidget::sg_showPage, [&done] { done = true; });
        act();
        if (!wait_for([&] { return done; }))
            fail("the chapters did not reload");
        QObject::disconnect(connection);
    };
    const QStringList chapter_names = {"第一章 初唐", "第二章 盛唐", "第三章 中晚唐"};
    for (int i = 0; i < chapter_names.size(); ++i)
        wait_reload([&] { chapters->slot_addChapter(chapter_names[i], i + 1); });
    // The number is an index into chapter_names. No entry uses 2, so the third chapter stays
    // without sections.
    const QList<QPair<int, QString>> sections = {{0, "王勃与骆宾王"}, {0, "陈子昂"}, {1, "李白"}, {1, "杜甫"}, {1, "王维"}};
    for (int i = 0; i < sections.size(); ++i) {
        // The chapters' uuids are not known here, so each is looked up by name in the list as it
        // stands after the last reload.
        QString parent;
        for (const tree::ItemData* chapter : chapters->chapters_list()) {
            if (chapter->name == chapter_names[sections[i].first])
                parent = chapter->uuid;
        }
        // The position counts through all sections and does not restart in each chapter: 李白 gets
        // 3, 杜甫 4 and 王维 5. Within a chapter the numbers still rise, so the order holds.
        wait_reload([&] { chapters->slot_addPart(parent, sections[i].second, i + 1); });
    }
    chapters->tree_widget()->expandAll();
}

// A cover picture drawn here, so the pictures need no files of their own.
QString draw_cover(const QString& path) {
    QImage image(328, 184, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 328, 184);
    gradient.setColorAt(0, QColor(0x1b, 0x3f, 0x7a));
    gradient.setColorAt(1, QColor(0x00, 0x9f, 0xff));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    // A size in pixels keeps the text the same on this fixed 328 by 184 image whatever the
    // screen's resolution.
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, "唐诗三百首");
    // Painting is ended before the image is saved; otherwise the painter would stay active on it
    // until the function returns.
    painter.end();
    image.save(path, "PNG");
    return path;
}

// Media made here with ffmpeg, so the tour needs no files of its own.
QStringList make_media(const QTemporaryDir& dir) {
    // The order matters: the first file is the long one, and publish_videos watches row 0 for a
    // percentage. All of them go away with `dir`.
    const QStringList files = {dir.filePath("第1课 李白生平.mp4"), dir.filePath("第2课 静夜思.mp4"),
                               dir.filePath("朗读.mp3"), dir.filePath("板书.png")};
    // Blocks for up to five minutes per file. waitForFinished is also false when ffmpeg could not
    // be started, so a missing program ends the tour here too.
    auto ffmpeg = [](const QStringList& arguments) {
        QProcess process;
        process.start("ffmpeg", QStringList{"-y", "-loglevel", "error"} + arguments);
        if (!process.waitForFinished(300000) || process.exitCode() != 0)
            fail("ffmpeg failed: " + arguments.join(' '));
    };
    // 40 seconds at 25 frames make 1000 full-HD frames, and quality 1 keeps them large, which
    // gives the work on this file time to be caught half way.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=40:size=1920x1080:rate=25", "-c:v", "mpeg4", "-q:v", "1",
            files[0]});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=12:size=1280x720:rate=25", "-c:v", "mpeg4", files[1]});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=20", "-c:a", "libmp3lame", files[2]});
    QImage slide(1280, 720, QImage::Format_RGB32);
    slide.fill(QColor(0xf5, 0xf7, 0xfa));
    slide.save(files[3], "PNG");
    return files;
}

// The menu of the first video row, opened where the pointer is, with its preview.
void show_row_menu(VideoTableWidget* table) {
    for (int row = 0; row < table->rowCount(); ++row) {
        auto* operate = qobject_cast<OperateForm*>(table->cellWidget(row, VideoTableWidget::kOperateColumn));
        // isHidden() reads the button's own state, whereas isVisible() would also depend on its
        // ancestors being shown.
        if (!operate || operate->form()->tb_preview->isHidden())
            continue;
        // The scroll and the pause come before mapToGlobal, so that the pointer goes to where the
        // button ends up.
        table->scrollTo(table->model()->index(row, VideoTableWidget::kOperateColumn));
        pause(100);
        QToolButton* more = operate->form()->toolButton_more;
        QCursor::setPos(more->mapToGlobal(more->rect().center()));
        more->click();
        pause(300);
        shoot("video_menu.png", {operate->popup()});
        // Closed again so that the menu does not stand open over the steps that follow.
        operate->popup()->hide();
        return;
    }
    fail("no video row with a preview");
}

// The add-video dialog on the first section: a picture while it works, and the
// section's list once everything is published.
void publish_videos(CourseDetailForm* page, const QTemporaryDir& dir) {
    ChapterWidget* chapters = page->chapters();
    tree::ItemData* section = nullptr;
    for (tree::ItemData* record : chapters->part_list()) {
        if (record->name == "李白")
            section = record;
    }
    if (!section || !section->tree_item)
        fail("no section to publish to");
    chapters->tree_widget()->setCurrentItem(section->tree_item);
    chapters->tree_widget()->slot_itemClicked(section->tree_item, 0);
    VideosWidget* videos = page->videos();
    // Comparing the record itself makes sure the list belongs to this section and not to one
    // opened earlier.
    if (!wait_for([videos, section] { return videos->section() == section; }))
        fail("the section's list did not open");
    const QString out = dir.filePath("protected");
    QDir().mkpath(out);
    // Both settings are written before the dialog is opened; apply_save_path then hands the same
    // folder to the dialog itself. The folder lies in the temporary directory and is removed with
    // it.
    app_mgr->config()->set_value("uto_save_path", out);
    app_mgr->config()->set_value("format_remind_cfg2", true);
    videos->on_pushButton_addvideos_clicked();
    AddVideoForm* dialog = VideosWidget::add_form();
    dialog->apply_save_path(out);
    // The dialog sits in a frame made by the skin, so sizing, placing, pictures and closing all go
    // through that frame.
    SkinForm* frame = skin()->frame_of(dialog);
    frame->resize(QSize(960, 560) * uto::skin_scale());
    // Centres the frame, after its resize because the new size counts. At scale 1, with the main
    // frame at (0, 0) and 1180 by 720, the centres are (589, 359) and (479, 279), so the frame
    // goes to (110, 80).
    frame->move(skin()->main_frame()->geometry().center() - frame->rect().center());
    dialog->add_files(make_media(dir));
    dialog->form()->pushButton_encrypt_upload->click();
    VideoTableWidget* table = dialog->table();
    // Shot while the first video is on its way: a percentage in its row.
    const bool caught = wait_for([table] {
        const VideoItem* first = table->job_of_row(0);
        const VideoItem::RowTexts texts = first->row_texts();
        // "37.50%" in either column ends the wait; "100.00%" and texts without a percent sign do
        // not.
        return (texts.encrypt.endsWith('%') && texts.encrypt != "100.00%") ||
               (texts.upload.endsWith('%') && texts.upload != "100.00%");
    }, 60000);
    // Missing the moment is not a failure: only this one picture is left out.
    if (caught)
        shoot("add_video.png", {frame});
    if (!wait_for([dialog] { return !dialog->is_working(); }, 300000))
        fail("the videos were not published");
    pause(200);
    shoot("add_video_done.png", {frame});
    frame->close();
    // make_media gives four files, hence four rows; a list with more rows passes as well.
    if (!wait_for([videos] { return videos->table()->rowCount() >= 4; }))
        fail("the section's list did not show the new videos");
    pause(300);
    shoot("video_list.png");
    show_row_menu(videos->table());
}

// A chapter row with the pointer resting on its "+节" button: the buttons that
// appear on hover stand beside it.
void show_chapter_hover(CourseDetailForm* page) {
    ChapterWidget* chapters = page->chapters();
    for (tree::ItemData* chapter : chapters->chapters_list()) {
        ItemWidget* row = chapters->tree_widget()->row_widget(chapter);
        // Takes the first chapter that has a row widget and passes over those without.
        if (!row)
            continue;
        QPushButton* add = row->form()->pushButton_part;
        QCursor::setPos(add->mapToGlobal(add->rect().center()));
        // The Enter event is sent straight to the row, so the hover buttons do not depend on the
        // window system reporting the pointer's move.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(row, &enter);
        pause(300);
        shoot("chapter_hover.png");
        // Puts the row back to its resting state for the pictures that follow.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        return;
    }
    fail("no chapter row");
}

// The file chooser of the add-video dialog, in the program's language.
void show_file_chooser(QWidget* parent) {
    QFileDialog chooser(parent, QObject::tr("打开文件"), QDir::homePath(), uto::video_file_filter());
    // A native chooser would not be a Qt widget that can be rendered for the picture, nor would it
    // use Qt's own translations.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFiles);
    chooser.resize(QSize(760, 460) * uto::skin_scale());
    // show() returns at once, where exec() would hold the tour until someone answered.
    chooser.show();
    pause(500);
    shoot("file_chooser.png", {&chooser});
    chooser.close();
}

// A text file under a video's name, first in the list, and two videos of one
// name from two folders: the text file's row is refused with the reason while
// the others go on; the one box at the end, and a row's source on hover.
void show_refused_file(VideosWidget* videos, const QTemporaryDir& dir) {
    // The name ends like a video's but the content is plain text, so the name alone does not give
    // it away.
    const QString notes = dir.filePath("讲义.mp4");
    QFile text(notes);
    if (!text.open(QIODevice::WriteOnly))
        fail("cannot write " + notes);
    text.write(QString("第一课讲义：不是视频。\n").repeated(50).toUtf8());
    // Closing writes out the buffered text before the dialog reads the file.
    text.close();
    // The refused file comes first, so the run has to get past it to reach the two videos.
    QStringList files{notes};
    // Both videos are called 01.mp4, so only their source, shown on hover, tells the rows apart.
    for (const char* folder : {"第1章", "第2章"}) {
        QDir(dir.path()).mkpath(folder);
        files << dir.filePath(QString(folder) + "/01.mp4");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=duration=4:size=640x360:rate=25", "-c:v", "mpeg4", files.last()});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            fail("ffmpeg failed for " + files.last());
    }
    videos->on_pushButton_addvideos_clicked();
    AddVideoForm* dialog = VideosWidget::add_form();
    SkinForm* frame = skin()->frame_of(dialog);
    dialog->add_files(files);
    // The box at the end, shown as the user sees it over the dialog.
    const uto::MessageHandler answer = uto::set_message_handler([frame](const uto::MessageRequest& request) {
        QMessageBox box(QMessageBox::Information, request.title, request.text, QMessageBox::Ok, frame);
        // The box is shown without blocking, because nobody is there to press its button: the
        // handler takes its picture and returns 0 by itself.
        box.setWindowModality(Qt::NonModal);
        box.show();
        // Moved after show(), when the box has its final size to centre by.
        box.move(frame->geometry().center() - box.rect().center());
        pause(300);
        shoot("add_video_refused_box.png", {frame, &box});
        qInfo().noquote() << "tour: box" << request.title << request.text;
        return 0;
    });
    dialog->form()->pushButton_encrypt_upload->click();
    if (!wait_for([dialog] { return !dialog->is_working(); }, 120000))
        fail("the refused file did not end its run");
    // Puts main's handler back. The one used here holds the frame, which is closed below, so it
    // must not answer later boxes.
    uto::set_message_handler(answer);
    pause(200);
    shoot("add_video_refused.png", {frame});
    VideoTableWidget* table = dialog->table();
    QTableWidgetItem* second = nullptr;
    // There is no break, so the last match stays: with the text file in row 0 and the videos in
    // rows 1 and 2, this ends on row 2.
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, VideoTableWidget::kNameColumn)->text() == "01.mp4")
            second = table->item(row, VideoTableWidget::kNameColumn);
    if (!second)
        fail("no row of 01.mp4");
    // visualItemRect is relative to the viewport; mapping through the table instead would be off
    // by its headers.
    const QPoint at = table->viewport()->mapToGlobal(table->visualItemRect(second).center());
    // The tip is shown directly with the item's own text, without waiting for a real hover.
    QToolTip::showText(at, second->toolTip(), table->viewport());
    pause(500);
    // Qt offers no public access to the tip's window, so it is picked out of the top-level windows
    // by its class name.
    QList<QWidget*> shown{frame};
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QTipLabel") && window->isVisible())
            shown << window;
    shoot("add_video_source_tip.png", shown);
    QToolTip::hideText();
    frame->close();
}

// The note long work shows (protected files read back before unfinished work
// goes on), taken while the work runs.
void show_long_work_note() {
    // Set up before run_long, which does not return until the work is done. The timer fires at
    // 1200 ms, inside the 1800 ms of work below, leaving 600 ms to take the picture; a shorter
    // sleep or a later timer would find no note and end the tour.
    QTimer::singleShot(1200, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* note = qobject_cast<QProgressDialog*>(window); note && note->isVisible())
                return shoot("long_work.png", {note});
        fail("no note while long work ran");
    });
    uto::run_long(QCoreApplication::translate("WorkList", "正在检查已加密的文件..."),
                  [] { QThread::msleep(1800); });
}

// Copies the profile from the program's resources into `dir` with the server address replaced by
// the given one, and returns the copy's path. The directory must last as long as that path is
// used.
QString profile_for(const QString& base_url, const QTemporaryDir& dir) {
    QFile shipped(":/different/utoencrypt/encrypt_omra.xml");
    shipped.open(QIODevice::ReadOnly);
    const QString xml = QString::fromUtf8(shipped.readAll()).replace("http://127.0.0.1:17680", base_url);
    QFile copy(dir.filePath("encrypt_omra.xml"));
    copy.open(QIODevice::WriteOnly);
    copy.write(xml.toUtf8());
    // The file is closed, and so written out, when `copy` goes out of scope on return, before the
    // caller loads it.
    return copy.fileName();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 5)
        fail("usage: uto_tour OUT_DIR SERVER_URL USER PASSWORD");
    out_dir = QString::fromLocal8Bit(argv[1]);
    uto::install_widget_message_handler();
    uto::install_qt_translations();
    // Boxes are answered with their first button and written to the output.
    uto::set_message_handler([](const uto::MessageRequest& box) {
        qInfo().noquote() << "tour: box" << box.title << box.text;
        return 0;
    });
    uto::init_skin_resources();
    // The factory and the centre's parts are registered before the manager is created and loads
    // its modules.
    uto::Mgr::set_skin_factory(&uto::create_skin);
    // Static because its address is handed over on the next line, so it must outlast main's
    // locals.
    static uto::AccountParts account_parts;
    uto::set_center_parts(&account_parts);
    QTemporaryDir profile_dir;
    auto* mgr = new uto::Mgr;
    // The profile with the given server's address is loaded before the modules are.
    mgr->profile()->load(profile_for(QString::fromLocal8Bit(argv[2]), profile_dir));
    // UTO_BIN_DIR overrides the place of the modules; without it they are looked for in the bin
    // folder beside the program's own.
    mgr->load_modules(qEnvironmentVariable("UTO_BIN_DIR", QCoreApplication::applicationDirPath() + "/../bin"));
    // From here on skin() and the helpers that read app_mgr can be used.
    app_mgr = mgr;
    global_data = new GData;
    app_mgr->config()->set_value("U_K_Information", true);  // no release notes over the pictures

    MainCenter center;
    skin()->main_frame()->resize(QSize(1180, 720) * uto::skin_scale());
    pause(500);
    shoot("signed_out.png");
    sign_in(center, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    auto* panel = find_widget<CategoryForm>();
    // The first refresh lets seed_catalogue see whether the account is empty, and the second
    // brings in what it added.
    refresh(panel);
    seed_catalogue(panel);
    refresh(panel);
    panel->tree_widget()->expandAll();
    pause(300);
    shoot("catalogue.png");

    CourseDetailForm* page = open_course(panel, "唐诗三百首精讲");
    build_chapters(page);
    pause(300);
    shoot("course_page.png");
    show_chapter_hover(page);
    show_file_chooser(skin()->main_frame());
    show_long_work_note();

    AddCourseForm* editor = panel->course_editor();
    panel->slot_edit(page->course_uuid_of());
    // Holds the cover and, further down, all the media, so it has to live until the last step has
    // finished with them.
    QTemporaryDir pictures;
    editor->form()->widget_image->choose_file(draw_cover(pictures.filePath("cover.png")));
    editor->form()->lineEdit_ad_words->setText("春季班报名中");
    pause(300);
    shoot("course_editor.png", {skin()->frame_of(editor)});
    // Closed before the videos are published, so that the editor does not stand over the add-video
    // pictures.
    editor->close();

    publish_videos(page, pictures);
    // Comes after publish_videos, which leaves the section open that this step adds its files to.
    show_refused_file(page->videos(), pictures);
    return 0;
}

/*
 * Shows the category panel beside the course panel and links both to signing in, the release notes
 * and quitting. The constructor wires the panels at once, while the splitter and the notes follow
 * from timers after 10 ms and 3 s. One event filter serves two objects: the application, for the
 * quit event, and the notes pane, for its hiding.
 */
#include "mainform/mainform.h"

#include <QEvent>
#include <QSplitter>
#include <QTimer>
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "course/others/categoryform.h"
#include "course/others/courseform.h"
#include "course/items/workjournal.h"
#include "course/others/addvideoform.h"
#include "course/others/coursedetailform.h"
#include "course/others/videoswidget.h"
#include "photopane.h"
#include "share/iappdata.h"
#include "share/iconfig.h"
#include "share/iuser.h"
#include "ui_mainform.h"

namespace {

// Application event that asks the program to quit through the module manager.
constexpr int kQuitEvent = 1001;

}  // namespace

MainForm::MainForm(QWidget* parent) : QWidget(parent), ui(new Ui::MainForm) {
    ui->setupUi(this);
    if (app_mgr && app_mgr->app_data()) {
        setWindowTitle(QString::fromStdString(app_mgr->app_data()->app_chinese_name()));
    }
    // Installed on the application object, the filter sees the events of the main thread's other
    // objects as well, so eventFilter has to compare the receiver before it acts.
    qApp->installEventFilter(this);
    connect_panels();
    QTimer::singleShot(10, this, &MainForm::slot_init);
    if (app_mgr && app_mgr->config() && global_data && app_mgr->config()->contains("alicloudpartsize")) {
        // The setting is in kilobytes and the part size in bytes: 1024 becomes 1048576. A missing,
        // unreadable or negative number leaves the present part size alone.
        const int kb = app_mgr->config()->value("alicloudpartsize").toInt();
        if (kb > 0) {
            global_data->set_part_size(kb * 1024);
        }
    }
    QTimer::singleShot(3000, this, &MainForm::slot_update_information);
}

MainForm::~MainForm() {
    delete ui;
}

void MainForm::connect_panels() {
    // Nobody is signed in until a sign-in succeeds.
    ui->widget_category->show_signed_out();
    ui->widget_course->show_signed_out();
    connect(ui->widget_category, &CategoryForm::sg_sign_in, this, &MainForm::sg_sign_in);
    connect(ui->widget_course, &CourseForm::sg_sign_in, this, &MainForm::sg_sign_in);
    ui->widget_course->set_tree(ui->widget_category->tree_widget());
    connect(ui->widget_category, &CategoryForm::sg_showCourse, ui->widget_course, &CourseForm::slot_showPage);
    connect(ui->widget_course, &CourseForm::sg_edit, ui->widget_category, &CategoryForm::slot_edit);
}

void MainForm::slot_init() {
    auto* splitter = new QSplitter(Qt::Horizontal, ui->page_encrypt);
    // Adding a panel to the splitter makes the splitter its parent; the connections made in
    // connect_panels stay in force.
    splitter->addWidget(ui->widget_category);
    splitter->addWidget(ui->widget_course);
    // The factors share out the width in the ratio 1 to 4, so the course panel takes most of what
    // the window gains.
    splitter->setStretchFactor(0, 20);
    splitter->setStretchFactor(1, 80);
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    QLayout* layout = ui->page_encrypt->layout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter);
}

void MainForm::slot_login_result(bool login) {
    if (login) {
        ui->widget_course->slot_showPage(QString(), QString());
        ui->widget_category->on_pushButton_refresh_clicked();
        // Once the window shows the account: work cut off last time is offered.
        QTimer::singleShot(0, this, [] {
            // The account is read when the timer fires, not when it is set, so the journal belongs
            // to whoever is signed in by then.
            const int account = app_mgr && app_mgr->user() ? app_mgr->user()->account_id() : 0;
            uto::WorkJournal* journal = uto::WorkJournal::of_account(account);
            if (journal && !journal->unfinished().isEmpty())
                VideosWidget::add_form()->offer_resume();
        });
        return;
    }
    // Any other result puts both panels back into the state that connect_panels gave them.
    ui->widget_category->show_signed_out();
    ui->widget_course->clear_pages();
    ui->widget_course->show_signed_out();
}

void MainForm::slot_update_information() {
    share::IConfig* config = app_mgr ? app_mgr->config() : nullptr;
    if (!config) {
        return;
    }
    const bool show_notes = !config->value("U_K_Information").toBool();
    // Set before the pane appears, so a further call finds the flag and only reports that the
    // notes are done.
    config->set_value("U_K_Information", true);
    if (!show_notes) {
        emit sg_notes_done();
        return;
    }
    // A repeated call replaces the earlier pane; the QPointer turns null on deletion, and deleting
    // null does nothing.
    delete pane;
    pane = new uto::PhotoPane(nullptr);
    pane->installEventFilter(this);
    pane->setImage(":/different/utoencrypt/update_information.png", true);
    pane->showNormal();
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == kQuitEvent && app_mgr) {
        app_mgr->quit_app();
        return true;
    }
    // A pane can be hidden more than once; the flag lets only the first time emit the signal.
    if (watched == pane && event->type() == QEvent::Hide && !notes_done) {
        notes_done = true;
        emit sg_notes_done();
    }
    return QWidget::eventFilter(watched, event);
}

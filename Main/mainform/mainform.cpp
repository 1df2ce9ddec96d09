#include "mainform/mainform.h"

#include <QEvent>
#include <QSplitter>
#include <QTimer>
#include "frame/gdata.h"
#include "frame/mgr.h"
#include "photopane.h"
#include "share/iappdata.h"
#include "share/iconfig.h"
#include "ui_mainform.h"

namespace {

// Application event that asks the program to quit through the module manager.
constexpr int kQuitEvent = 1001;

// The panels may be plain placeholders; wire a signal only where both ends exist.
void connect_if_present(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    const QMetaObject* s = sender->metaObject();
    const QMetaObject* r = receiver->metaObject();
    if (s->indexOfSignal(QMetaObject::normalizedSignature(signal + 1)) >= 0 &&
        r->indexOfSlot(QMetaObject::normalizedSignature(slot + 1)) >= 0) {
        QObject::connect(sender, signal, receiver, slot);
    }
}

void invoke_if_present(QObject* target, const char* slot, QGenericArgument a = QGenericArgument(),
                       QGenericArgument b = QGenericArgument()) {
    if (target->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(slot)) >= 0) {
        const QByteArray name = QByteArray(slot).left(QByteArray(slot).indexOf('('));
        QMetaObject::invokeMethod(target, name.constData(), a, b);
    }
}

}  // namespace

MainForm::MainForm(QWidget* parent) : QWidget(parent), ui(new Ui::MainForm) {
    ui->setupUi(this);
    if (app_mgr && app_mgr->app_data()) {
        setWindowTitle(QString::fromStdString(app_mgr->app_data()->app_chinese_name()));
    }
    qApp->installEventFilter(this);
    connect_panels();
    QTimer::singleShot(10, this, &MainForm::slot_init);
    if (app_mgr && app_mgr->config() && global_data && app_mgr->config()->contains("alicloudpartsize")) {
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
    connect_if_present(ui->widget_category, SIGNAL(sg_showCourse(QString, QString)), ui->widget_course,
                       SLOT(slot_showPage(QString, QString)));
    connect_if_present(ui->widget_course, SIGNAL(sg_edit(QString)), ui->widget_category,
                       SLOT(slot_edit(QString)));
}

void MainForm::slot_init() {
    auto* splitter = new QSplitter(Qt::Horizontal, ui->page_encrypt);
    splitter->addWidget(ui->widget_category);
    splitter->addWidget(ui->widget_course);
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
        invoke_if_present(ui->widget_category, "on_pushButton_refresh_clicked()");
        return;
    }
    invoke_if_present(ui->widget_category, "show_empty()");
    invoke_if_present(ui->widget_course, "slot_showPage(QString,QString)", Q_ARG(QString, QString()),
                      Q_ARG(QString, QString()));
}

void MainForm::slot_update_information() {
    share::IConfig* config = app_mgr ? app_mgr->config() : nullptr;
    if (!config) {
        return;
    }
    if (!config->value("U_K_Information").toBool()) {
        delete pane;
        pane = new uto::PhotoPane(nullptr);
        pane->setImage(":/different/utoencrypt/update_information.png", true);
        pane->showNormal();
    }
    config->set_value("U_K_Information", true);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == kQuitEvent && app_mgr) {
        app_mgr->quit_app();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

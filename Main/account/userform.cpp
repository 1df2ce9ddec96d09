/*
 * Shows the current user's name, or an empty label when there is no user. The logout button only
 * emits sig_loginout and closes the form; signing out is left to the receiver.
 */
#include "account/userform.h"

#include "frame/mgr.h"
#include "share/iuser.h"
#include "ui_userform.h"

UserForm::UserForm(QWidget* parent) : QWidget(parent), ui(new Ui::UserForm) {
    ui->setupUi(this);
    setObjectName(tr("UserForm"));
}

UserForm::~UserForm() {
    delete ui;
}

void UserForm::show_user_name() {
    const std::string name = app_mgr && app_mgr->user() ? app_mgr->user()->user_name() : std::string();
    ui->label_name->setText(tr("%1").arg(QString::fromUtf8(name.c_str())));
}

void UserForm::on_toolButton_loginout_clicked() {
    emit sig_loginout();
    close();
}

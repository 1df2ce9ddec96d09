#include "course/others/courseform.h"

#include "ui_courseform.h"

CourseForm::CourseForm(QWidget* parent) : QWidget(parent), ui(new Ui::CourseForm) {
    ui->setupUi(this);
}

CourseForm::~CourseForm() {
    delete ui;
}

void CourseForm::slot_showPage(QString uuid, QString) {
    if (uuid.isEmpty()) {
        ui->stackedWidget->setCurrentIndex(0);
        return;
    }
    // The course page arrives with the editor forms.
}

/*
 * Runs the one shared format note, whose checkbox decides through should_show whether the note is
 * wanted. The tick is read from the config when the form is made and written back on each click.
 */
#include "course/others/formatnoteform.h"

#include <QPointer>
#include "frame/center/makerlinks.h"
#include "frame/mgr.h"
#include "frame/skin/skinenv.h"
#include "frame/skin/skinframes.h"
#include "frame/weburl.h"
#include "share/iconfig.h"
#include "ui_formatnoteform.h"

namespace {
constexpr const char* kRemindKey = "format_remind_cfg2";
}  // namespace

FormatNoteForm* FormatNoteForm::instance() {
    // The QPointer turns null if the form is deleted, so the next call builds a new one.
    static QPointer<FormatNoteForm> form;
    if (!form) {
        form = new FormatNoteForm;
        uto::frame_widget(form);
    }
    return form;
}

FormatNoteForm::FormatNoteForm() : ui(new Ui::FormatNoteForm) {
    ui->setupUi(this);
    connect(ui->label_format_down, &QLabel::linkActivated, this, &FormatNoteForm::slot_linkActivated);
    setWindowTitle(tr("提示"));
    setMinimumSize(QSize(620, 246) * uto::skin_scale());
    ui->widget_format_noteback->setVisible(true);
    share::IConfig* config = app_mgr ? app_mgr->config() : nullptr;
    // Without a config the box starts unticked, so should_show returns true. setChecked doesn't
    // emit clicked, so restoring the tick writes nothing back.
    ui->checkBox_format_note->setChecked(config && config->value(kRemindKey).toBool());
}

FormatNoteForm::~FormatNoteForm() {
    delete ui;
}

bool FormatNoteForm::should_show() const {
    return !ui->checkBox_format_note->isChecked();
}

void FormatNoteForm::slot_linkActivated(QString) {
    uto::open_web_address(uto::maker::page_address(uto::maker::Page::Converter));
}

void FormatNoteForm::on_pushButton_noteokay_clicked() {
    hide();
}

void FormatNoteForm::on_checkBox_format_note_clicked(bool) {
    if (app_mgr && app_mgr->config())
        app_mgr->config()->set_value(kRemindKey, ui->checkBox_format_note->isChecked());
}

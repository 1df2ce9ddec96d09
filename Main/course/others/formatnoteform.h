#pragma once
// Advice on good source formats, shown after a selection of files that are not
// all MP4 videos or pictures, unless the publisher said "不再提示".
#include <QWidget>

namespace Ui {
class FormatNoteForm;
}

class FormatNoteForm : public QWidget {
    Q_OBJECT
public:
    static FormatNoteForm* instance();
    bool should_show() const;
    Ui::FormatNoteForm* form() const { return ui; }

private slots:
    void slot_linkActivated(QString url);
    void on_pushButton_noteokay_clicked();
    void on_checkBox_format_note_clicked(bool checked);

private:
    FormatNoteForm();
    ~FormatNoteForm() override;

    Ui::FormatNoteForm* ui;
};

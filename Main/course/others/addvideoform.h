#pragma once
// Where a publisher picks the files for one section, chooses the folder for the
// protected files and starts the work list that encrypts, uploads and
// registers them. Closing with work pending asks first.
#include <QPointer>
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class AddVideoForm;
}
class VideoTableWidget;

class AddVideoForm : public QWidget {
    Q_OBJECT
public:
    explicit AddVideoForm(QWidget* parent = nullptr);
    ~AddVideoForm() override;

    void set_target(int course_id, tree::ItemData* section, const QString& title, int order_base);
    void watch_frame(QObject* frame);
    bool check_save_path(const QString& path);
    void apply_save_path(const QString& path);
    // Adds the chosen files as the file dialog would hand them over.
    void add_files(const QStringList& paths);
    bool is_working() const { return m_working; }
    // The account's unfinished work from the journal (there is some when the
    // dialog is idle) is offered; going on shows it here and starts it, and
    // declining forgets it. False when nothing was offered.
    bool offer_resume();
    VideoTableWidget* table() const;
    Ui::AddVideoForm* form() const { return ui; }

signals:
    void sg_finished();

public slots:
    void slot_linkActivated(QString url);
    void slot_linkActivatedDir(QString url);
    void slot_linkFormatNote(QString url);
    void slot_readcfg();
    void slot_encryptup_finished();
    void on_pushButton_addvideo_clicked();
    void on_pushButton_encrypt_upload_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The start button and the state it stands for.
    void show_working(bool working);
    // The work list writes its steps to the signed-in account's journal.
    void attach_journal();
    Ui::AddVideoForm* ui;
    int m_course_id = -1;
    tree::ItemData* m_section = nullptr;
    QPointer<QObject> m_frame;
    bool m_working = false;
};

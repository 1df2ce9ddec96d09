/*
 * Holds the opened course and its loaded records, and offers them to other code as lists picked by
 * category. set_course_item comes first: without a course, a refresh returns before asking the
 * server. Adding, renaming and deleting go from a dialog or tree signal to a slot, then to a
 * server job whose finish slot reloads the list.
 */
#pragma once
// The chapters (章) and sections (节) of an opened course: loaded from the
// server, added, renamed, re-numbered, deleted and rearranged; a click tells the
// video list which node to show.
#include <QPointer>
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class ChapterWidget;
}
class AddChapterForm;
class AddPartForm;
class ChangeChapterPartNameForm;
class TreeWidget;

class ChapterWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChapterWidget(QWidget* parent = nullptr);
    ~ChapterWidget() override;

    void set_course_item(tree::ItemData* course);
    tree::ItemData* course() const { return m_course; }
    tree::ItemData* find_item(const QString& uuid) const;
    tree::ItemList part_list() const;
    tree::ItemList chapter_part_list() const;
    tree::ItemList chapters_list() const;
    const tree::ItemList& loaded() const { return m_list; }
    TreeWidget* tree_widget() const;
    Ui::ChapterWidget* form() const { return ui; }

    AddChapterForm* chapter_dialog();
    AddPartForm* part_dialog();
    ChangeChapterPartNameForm* rename_dialog();

signals:
    // Also emitted after each completed load, with the course's own uuid and name.
    void sg_showPage(QString uuid, QString name);

public slots:
    void on_pushButton_refresh_clicked();
    void on_pushButton_addchapter_clicked();
    void slot_list(tree::ItemList list);
    void slot_addPart_ui(QString uuid, int category);
    void slot_addChapter(QString name, int order);
    void slot_addPart(QString parent_uuid, QString name, int order);
    void slot_addChapter_finished(int id);
    void slot_changeName_ui(QString uuid);
    void slot_changeName(QString uuid, QString name, int order_num);
    void slot_changeName_Finished(int id);
    void slot_delete(QString uuid);
    void slot_deleteFinished(int id);

private slots:
    void on_pushButton_uptoservice_clicked();

private:
    tree::ItemList of_kinds(int first, int last) const;
    void add_node(int category, const QString& parent_uuid, const QString& name, int order);
    void show_dialog(QWidget* dialog);

    Ui::ChapterWidget* ui;
    // Handed in through set_course_item and not deleted here.
    tree::ItemData* m_course = nullptr;
    // Replaced as a whole by slot_list; empty until the first reply.
    tree::ItemList m_list;
    // The dialogs are made on first use; a QPointer turns null if its dialog is deleted.
    QPointer<AddChapterForm> add_chapter_form;
    QPointer<AddPartForm> add_part_form;
    QPointer<ChangeChapterPartNameForm> rename_form;
    // The node whose parent is expanded after the next load; emptied by that load.
    QString last_touched;
};

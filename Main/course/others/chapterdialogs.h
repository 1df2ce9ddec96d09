#pragma once
// The small dialogs of the chapter tree and the video list: add a chapter, add
// a section, rename or re-number either, move a video. They keep what was typed
// last between uses.
#include <QWidget>
#include "course/data/itemdata.h"

namespace Ui {
class AddChapterForm;
class AddPartForm;
class ChangeChapterPartNameForm;
class MoveVideoForm;
}

// Chapter and section names are at most this many characters.
constexpr int kChapterNameLimit = 22;

class AddChapterForm : public QWidget {
    Q_OBJECT
public:
    explicit AddChapterForm(QWidget* parent = nullptr);
    ~AddChapterForm() override;
    Ui::AddChapterForm* form() const { return ui; }

signals:
    void sg_addchapter(QString name, int order);

public slots:
    void on_pushButton_chapteradd_clicked();

private:
    Ui::AddChapterForm* ui;
};

class AddPartForm : public QWidget {
    Q_OBJECT
public:
    explicit AddPartForm(QWidget* parent = nullptr);
    ~AddPartForm() override;
    // The chapters to choose from; `selected` is preselected, else the first.
    void set_chapters(const tree::ItemList& chapters, const QString& selected);
    Ui::AddPartForm* form() const { return ui; }

signals:
    void sg_addPart(QString parent_uuid, QString name, int order);

public slots:
    void on_pushButton_partadd_clicked();

private:
    Ui::AddPartForm* ui;
};

class ChangeChapterPartNameForm : public QWidget {
    Q_OBJECT
public:
    explicit ChangeChapterPartNameForm(QWidget* parent = nullptr);
    ~ChangeChapterPartNameForm() override;
    void open_for(const QString& uuid, const QString& name, int order_num);
    Ui::ChangeChapterPartNameForm* form() const { return ui; }

signals:
    void sg_changeName(QString uuid, QString name, int order_num);

public slots:
    void on_pushButton_namechange_clicked();

private:
    Ui::ChangeChapterPartNameForm* ui;
    QString m_uuid;
    QString m_name;
    int m_order = 1;
};

class MoveVideoForm : public QWidget {
    Q_OBJECT
public:
    explicit MoveVideoForm(QWidget* parent = nullptr);
    ~MoveVideoForm() override;
    void set_lists(const tree::ItemList& chapters, const tree::ItemList& sections, const QString& parent_uuid,
                   int move_item);
    Ui::MoveVideoForm* form() const { return ui; }

signals:
    void sg_moveto(QString parent_uuid, int move_item);

public slots:
    void on_pushButton_move_clicked();

private slots:
    void slot_comboBox_first_currentIndexChanged(int index);

private:
    Ui::MoveVideoForm* ui;
    tree::ItemList chapters;
    tree::ItemList sections;
    int move_item = -1;
};

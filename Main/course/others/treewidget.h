#pragma once
// A tree whose rows are drawn by row widgets, ordered by the records' order
// numbers, and rearranged by drag and drop; after a drop the whole tree is
// handed to the owner to be stored on the server. Used for the catalogue and
// for a course's chapters.
#include <QLineF>
#include <QPointer>
#include <QRect>
#include <QTreeWidget>
#include "course/data/treedata.h"
#include "course/data/treeview.h"

class ItemWidget;
class QMimeData;
class QDragMoveEvent;
class QDropEvent;

class TreeWidget : public QTreeWidget, public tree::TreeView {
    Q_OBJECT
public:
    explicit TreeWidget(QWidget* parent = nullptr);
    ~TreeWidget() override;

    void rebuild(const tree::ItemList& list, const QString& course_uuid) override;
    void add_record(tree::ItemData* record, bool with_chapters) override;
    void remove_record(tree::ItemData* record) override;
    ItemWidget* make_row_widget(tree::ItemData* record);

    tree::TreeData* registry() const { return m_registry; }
    ItemWidget* row_widget(tree::ItemData* record) const;

    // Drag and drop, reachable by tests: the data a drag of `row` carries, the
    // row such data names (only while that drag runs), the drop rules and the move.
    QMimeData* drag_data(QTreeWidgetItem* row);
    QTreeWidgetItem* dragged_row(const QMimeData* data) const;
    bool can_drop(QTreeWidgetItem* target, QTreeWidgetItem* dragged) const;
    void move_row(QTreeWidgetItem* target, QTreeWidgetItem* dragged);
    // What a drag over the view and a drop do (the event handlers call these;
    // tests call them directly, since only a real drag delivers the events).
    void handle_drag_move(QDragMoveEvent* event);
    void handle_drop(QDropEvent* event);
    void set_into_mode(bool into) { into_mode = into; }
    bool is_into_mode() const { return into_mode; }
    bool indicator_shown() const { return show_indicator; }

    static const char* drag_format();

signals:
    void sg_category(QString uuid, int category);
    void sg_showCourse(QString uuid, QString path);
    void sg_uptoService();
    void sg_edit(QString uuid);
    void sg_delete(QString uuid);

public slots:
    void slot_add_item(QTreeWidgetItem* parent, ItemWidget* widget);
    void slot_itemClicked(QTreeWidgetItem* item, int col);
    void slot_itemExpanded(QTreeWidgetItem* item);
    void slot_itemCollapsed(QTreeWidgetItem* item);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;

private:
    void add_row(QTreeWidgetItem* parent, tree::ItemData* record);
    void give_widgets_in_view();
    void update_row(QTreeWidgetItem* item);
    void relink_parents();
    void forget_rows();

    tree::TreeData* m_registry = nullptr;
    bool building = false;
    bool giving_widgets = false;
    QList<QTreeWidgetItem*> pending_top_rows;
    bool into_mode = true;
    bool show_indicator = false;
    QRect indicator_rect;
    QLineF indicator_line;
    QTreeWidgetItem* drag_row = nullptr;
    QByteArray drag_token;
    int row_height;
};

#include "course/others/treewidget.h"

#include <algorithm>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QUuid>
#include "course/data/treerules.h"
#include "course/others/itemdelegate.h"
#include "course/others/itemwidget.h"
#include "course/others/treewidgetitem.h"
#include "frame/skin/skinenv.h"

namespace {
// Pixels right of a row's left edge beyond which a drop goes into the row.
constexpr int kIntoMargin = 25;
// Rows given their widgets from the top of the view even while the view has
// no size of its own yet (never shown).
constexpr int kRowsWithWidgetsAtLeast = 64;

tree::ItemData* record_of(const QTreeWidgetItem* item) {
    return TreeWidgetItem::record_of(item);
}
}  // namespace

// This is the type Qt's item views use for their own drags, so having the format does not prove
// that the data came from here; dragged_row also compares the token.
const char* TreeWidget::drag_format() {
    return "application/x-qabstractitemmodeldatalist";
}

TreeWidget::TreeWidget(QWidget* parent) : QTreeWidget(parent), row_height(32 * uto::skin_scale()) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setHeaderHidden(true);
    setIndentation(8 * uto::skin_scale());
    setDragDropMode(QAbstractItemView::InternalMove);
    setItemDelegate(new ItemDelegate(this));
    setSortingEnabled(true);
    connect(this, &QTreeWidget::itemClicked, this, &TreeWidget::slot_itemClicked);
    connect(this, &QTreeWidget::itemExpanded, this, &TreeWidget::slot_itemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &TreeWidget::slot_itemCollapsed);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TreeWidget::give_widgets_in_view);
    rebuild({}, QString());
}

// Must happen here in the body: the registry is a child object and is destroyed only afterwards,
// by the base class.
TreeWidget::~TreeWidget() {
    forget_rows();
}

// Records outlive their rows; a record must never keep pointing at a row of ours.
void TreeWidget::forget_rows() {
    // Null only during the first rebuild, called from the constructor.
    if (!m_registry)
        return;
    for (tree::ItemData* record : m_registry->items()) {
        // A record may have been taken over by another view since; its tree_item is then that
        // view's row and stays untouched.
        if (record->tree_view == this)
            record->tree_item = nullptr;
    }
}

void TreeWidget::rebuild(const tree::ItemList& list, const QString& course_uuid) {
    forget_rows();
    for (tree::ItemData* record : list) {
        if (record && record->tree_view == this)
            record->tree_item = nullptr;
    }
    clear();
    delete m_registry;
    m_registry = new tree::TreeData(course_uuid, this);
    tree::ItemList ordered;
    for (tree::ItemData* record : list) {
        if (record)
            ordered.append(record);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const tree::ItemData* a, const tree::ItemData* b) { return a->level < b->level; });
    // The rows are built apart from the view and handed to it in one go: one
    // insertion and one sort instead of one per row.
    const bool with_chapters = !course_uuid.isEmpty();
    building = true;
    for (tree::ItemData* record : ordered) add_record(record, with_chapters);
    building = false;
    const bool sorting = isSortingEnabled();
    setSortingEnabled(false);
    addTopLevelItems(pending_top_rows);
    pending_top_rows.clear();
    setSortingEnabled(sorting);
    sortItems(0, header()->sortIndicatorOrder());
    give_widgets_in_view();
}

// Every row widget is a child of the viewport, and Qt's painting and event
// compression walk all of a widget's siblings: with a widget for each of
// hundreds of top rows, showing the tree grew with the square of their count.
// So only the rows in view, and a screen's worth below, get theirs; the rest
// get them as they are scrolled, resized or expanded into view.
void TreeWidget::give_widgets_in_view() {
    // Asking for rows may lay the view out, which calls updateGeometries() again.
    if (building || giving_widgets)
        return;
    giving_widgets = true;
    const int per_screen = viewport()->height() / std::max(1, row_height) + 1;
    int left = std::max(kRowsWithWidgetsAtLeast, 2 * per_screen);
    for (QTreeWidgetItem* row = itemAt(QPoint(0, 0)); row && left > 0; row = itemBelow(row), --left) {
        tree::ItemData* record = record_of(row);
        if (record && !itemWidget(row, 0)) {
            // Never looked up through the record: a row being inserted (an
            // insertion into an empty view lays it out at once) is not yet the
            // row its record names. slot_add_item gives such a row its own widget.
            ItemWidget* widget = make_row_widget(record);
            setItemWidget(row, 0, widget);
            widget->update_state();
        }
    }
    giving_widgets = false;
}

void TreeWidget::updateGeometries() {
    QTreeWidget::updateGeometries();
    give_widgets_in_view();
}

void TreeWidget::add_record(tree::ItemData* record, bool with_chapters) {
    // Without chapters, as in the catalogue, categories beyond kCourse are left out; such records
    // are not registered either.
    if (!record || record->category > tree::kSection || (!with_chapters && record->category > tree::kCourse))
        return;
    // Adding a record that already has a row here only refreshes that row.
    if (record->tree_item && record->tree_view == this) {
        if (ItemWidget* widget = row_widget(record))
            widget->update_state();
        return;
    }
    record->tree_item = nullptr;
    if (record->level == 0) {
        add_row(nullptr, record);
    } else if (record->level == 1 || record->level == 2) {
        // Finds only parents that were added before. If the parent has no row in this view, the
        // record is still registered below but stays without a row.
        tree::ItemData* parent = m_registry->find_parent(record);
        if (parent && parent->tree_item && parent->tree_view == this)
            add_row(parent->tree_item, record);
    }
    record->tree_view = this;
    m_registry->append(record);
}

// A row gets its widget once it can be seen: a large catalogue opens with its
// top rows only, and the rows below a row get theirs when it is expanded.
void TreeWidget::add_row(QTreeWidgetItem* parent, tree::ItemData* record) {
    if (building) {
        auto* item = new TreeWidgetItem(record, row_height);
        if (parent)
            parent->addChild(item);
        else
            pending_top_rows.append(item);
        record->tree_item = item;
        return;
    }
    // A row at the top or under an expanded parent gets its widget at once; under a collapsed
    // parent it waits for show_children.
    if (!parent || parent->isExpanded()) {
        slot_add_item(parent, make_row_widget(record));
        return;
    }
    auto* item = new TreeWidgetItem(record, row_height);
    parent->addChild(item);
    record->tree_item = item;
    // The parent may just have got its first child and then needs its expand button.
    update_row(parent);
}

// The widget's record must not be null, and the tree takes over the widget. The item has to be in
// the tree before setItemWidget, and tree_item has to be set before update_state, which reads the
// row through it.
void TreeWidget::slot_add_item(QTreeWidgetItem* parent, ItemWidget* widget) {
    tree::ItemData* record = widget->record();
    auto* item = new TreeWidgetItem(record, row_height);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    record->tree_item = item;
    setItemWidget(item, 0, widget);
    widget->update_state();
    if (parent)
        update_row(parent);
}

ItemWidget* TreeWidget::make_row_widget(tree::ItemData* record) {
    auto* widget = new ItemWidget(record);
    connect(widget, &ItemWidget::sg_category, this, &TreeWidget::sg_category);
    connect(widget, &ItemWidget::sg_edit, this, &TreeWidget::sg_edit);
    connect(widget, &ItemWidget::sg_delete, this, &TreeWidget::sg_delete);
    return widget;
}

// Null also for a row that has no widget yet, so callers have to check the result.
ItemWidget* TreeWidget::row_widget(tree::ItemData* record) const {
    if (!record || !record->tree_item || record->tree_view != this)
        return nullptr;
    return qobject_cast<ItemWidget*>(itemWidget(record->tree_item, 0));
}

void TreeWidget::remove_record(tree::ItemData* record) {
    if (!record)
        return;
    if (record->tree_item && record->tree_view == this) {
        QTreeWidgetItem* row = record->tree_item;
        // Collected first, because each recursive call deletes a row and shifts the rest: with
        // children A, B, C, deleting A moves B to index 0, and a loop going on at index 1 would
        // miss it.
        tree::ItemList children;
        for (int i = 0; i < row->childCount(); ++i) {
            if (tree::ItemData* child = record_of(row->child(i)))
                children.append(child);
        }
        for (tree::ItemData* child : children) remove_record(child);
        // Cleared before the row is deleted, so the record does not point at freed memory.
        record->tree_item = nullptr;
        delete row;  // its row widget goes with it
    }
    m_registry->remove(record);
}

void TreeWidget::update_row(QTreeWidgetItem* item) {
    if (ItemWidget* widget = row_widget(record_of(item)))
        widget->update_state();
}

void TreeWidget::slot_itemClicked(QTreeWidgetItem* item, int) {
    tree::ItemData* record = record_of(item);
    // Rows outside the range from kCourse to kSection are only refreshed on a click.
    if (record && record->category >= tree::kCourse && record->category <= tree::kSection)
        emit sg_showCourse(record->uuid, m_registry->path_of(record));
    update_row(item);
}

// The children get their widgets from updateGeometries(), which the view calls
// once the expanded rows are laid out: expandAll() sends this signal from inside
// its layout, where asking for rows (itemBelow) would lay them out anew under it.
void TreeWidget::slot_itemExpanded(QTreeWidgetItem* item) {
    update_row(item);
}

void TreeWidget::slot_itemCollapsed(QTreeWidgetItem* item) {
    update_row(item);
}

QMimeData* TreeWidget::drag_data(QTreeWidgetItem* row) {
    // The data names the drag, not the row: a drop from elsewhere can never
    // make this view take an address from outside.
    drag_row = row;
    // A fresh token for each drag, so data left from an earlier one no longer matches.
    drag_token = QUuid::createUuid().toByteArray();
    auto* data = new QMimeData;
    data->setData(drag_format(), drag_token);
    return data;
}

QTreeWidgetItem* TreeWidget::dragged_row(const QMimeData* data) const {
    if (!data || !drag_row || !data->hasFormat(drag_format()) || data->data(drag_format()) != drag_token)
        return nullptr;
    return drag_row;
}

void TreeWidget::startDrag(Qt::DropActions) {
    QTreeWidgetItem* row = currentItem();
    if (!row)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(drag_data(row));
    // Blocks until the drag has ended, so the drop is handled while drag_row and drag_token are
    // still set.
    drag->exec(Qt::MoveAction);
    drag_row = nullptr;
    drag_token.clear();
    setSortingEnabled(false);
}

bool TreeWidget::can_drop(QTreeWidgetItem* target, QTreeWidgetItem* dragged) const {
    if (!target || !dragged || target == dragged)
        return false;
    const tree::ItemData* t = record_of(target);
    const tree::ItemData* d = record_of(dragged);
    if (!t || !d)
        return false;
    // Two top rows both have a null parent and so count as siblings. The answer depends on
    // into_mode, which has to be set for the current position first.
    return tree::can_drop(t->category, d->category, target->parent() == dragged->parent(), into_mode);
}

void TreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    handle_drag_move(event);
}

void TreeWidget::dropEvent(QDropEvent* event) {
    handle_drop(event);
}

void TreeWidget::handle_drag_move(QDragMoveEvent* event) {
    if (!event->mimeData()->hasFormat(drag_format())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    // Accepted even where the rules forbid a drop; the indicator shows whether it would work, and
    // move_row checks again.
    event->accept();
    QTreeWidgetItem* target = itemAt(event->pos());
    if (!target)
        return;
    indicator_rect = visualItemRect(target);
    indicator_line = QLineF(indicator_rect.bottomLeft(), indicator_rect.bottomRight());
    // With a row starting at x = 8, position 33 still means a drop after the row and 34 a drop
    // into it. can_drop on the next line already uses the new value.
    into_mode = event->pos().x() > indicator_rect.left() + kIntoMargin;
    show_indicator = can_drop(target, dragged_row(event->mimeData()));
    viewport()->update();
}

void TreeWidget::handle_drop(QDropEvent* event) {
    if (event->mimeData()->hasFormat(drag_format())) {
        QTreeWidgetItem* dragged = dragged_row(event->mimeData());
        QTreeWidgetItem* target = itemAt(event->pos());
        if (!dragged || dragged == target) {
            event->ignore();
            return;
        }
        // A null or forbidden target is turned down inside move_row, which then changes nothing.
        move_row(target, dragged);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The base drop would move the rows a second time (or insert foreign ones):
    // only its clean-up runs.
    stopAutoScroll();
    setState(QAbstractItemView::NoState);
    doItemsLayout();
    show_indicator = false;
    viewport()->update();
    setSortingEnabled(true);
}

void TreeWidget::relink_parents() {
    for (tree::ItemData* record : m_registry->items()) {
        if (record->tree_view != this || !record->tree_item)
            continue;
        // Top rows have no parent record and keep their parent_uuid, so move_row sets it itself
        // for a row moved to the top level.
        if (tree::ItemData* parent = record_of(record->tree_item->parent()))
            record->parent_uuid = parent->uuid;
    }
}

void TreeWidget::move_row(QTreeWidgetItem* target, QTreeWidgetItem* dragged) {
    if (!can_drop(target, dragged))
        return;
    tree::ItemData* moved = record_of(dragged);
    const tree::ItemData* onto = record_of(target);
    // Sorting would reorder rows while they are taken out and put back.
    const bool sorting = isSortingEnabled();
    setSortingEnabled(false);
    if (QTreeWidgetItem* old_parent = dragged->parent())
        old_parent->removeChild(dragged);
    else
        takeTopLevelItem(indexOfTopLevelItem(dragged));
    if (into_mode) {
        target->insertChild(0, dragged);
        moved->level = onto->level + 1;
    } else if (QTreeWidgetItem* parent = target->parent()) {
        parent->insertChild(parent->indexOfChild(target) + 1, dragged);
        parent->setExpanded(true);
        moved->level = record_of(parent) ? record_of(parent)->level + 1 : onto->level;
    } else {
        insertTopLevelItem(indexOfTopLevelItem(target) + 1, dragged);
        moved->level = onto->level;
        moved->parent_uuid = onto->parent_uuid;
    }
    // Rows taken out of the view lose their widgets; the moved ones in view get new ones.
    give_widgets_in_view();
    clearSelection();
    dragged->setSelected(true);
    relink_parents();
    setSortingEnabled(sorting);
    emit sg_uptoService();
}

void TreeWidget::paintEvent(QPaintEvent* event) {
    if (!show_indicator)
        return;
    {
        QPainter painter(viewport());
        painter.setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        if (into_mode) {
            painter.drawRect(indicator_rect);
        } else {
            // Draws a line under the target row with a small triangle at its left end: for a left
            // end at (8, 32), the other corners are (4, 29) and (4, 35).
            const QPointF left = indicator_line.p1();
            painter.drawLine(indicator_line);
            painter.drawLine(left, left + QPointF(-4, -3));
            painter.drawLine(left + QPointF(-4, -3), left + QPointF(-4, 3));
            painter.drawLine(left + QPointF(-4, 3), left);
        }
    }
    QTreeWidget::paintEvent(event);
}

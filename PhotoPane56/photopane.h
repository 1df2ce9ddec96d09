#pragma once
// A frameless, shadowed tool window that shows one picture, fitted to the
// window and never enlarged beyond its natural size.
#include <QColor>
#include <QRect>
#include <QWidget>
#include "photopane_global.h"

class QGraphicsScene;
class QToolButton;

namespace pane {
class GraphicsView;
class GraphicsItem;
class HeadTitle;
class BottomWidget;
class ShadowProxy;
class DragProxy;
}  // namespace pane

namespace uto {

class PHOTOPANE_EXPORT PhotoPane : public QWidget {
    Q_OBJECT
    // The colour of the window's edge where no compositor draws a shadow (a
    // program's style sheet may set it: "uto--PhotoPane { qproperty-frame_color: … }").
    Q_PROPERTY(QColor frame_color READ frame_color WRITE set_frame_color)
public:
    explicit PhotoPane(QWidget* parent = nullptr);
    ~PhotoPane() override;

    QToolButton* close_btn();
    QToolButton* zoomin_btn();
    QToolButton* zoomout_btn();
    void setCloseStyle(const QString& image);
    void setImage(const QString& path, bool fit);

    // The area the window is centred in; taken from the screen at construction.
    void setWorkArea(const QRect& area) { work_area = area; }
    QRect workArea() const { return work_area; }
    // Window rectangle for a picture of `picture` size in an area of `area` size.
    static QRect windowGeometry(const QSize& picture, const QSize& area, bool fit);
    // View scale that fits `item` into `viewport`: never above 1, and 1 when within 1 %.
    static double fitFactor(const QSizeF& viewport, const QSizeF& item);
    QColor frame_color() const;
    void set_frame_color(const QColor& color);

public slots:
    void slot_close();

private:
    void release_proxies();

    pane::GraphicsView* view;
    QGraphicsScene* scene;
    pane::GraphicsItem* item;
    QRect work_area;
    pane::HeadTitle* head;
    pane::BottomWidget* bottom;
    pane::ShadowProxy* shadow = nullptr;
    pane::DragProxy* drag = nullptr;
};

}  // namespace uto

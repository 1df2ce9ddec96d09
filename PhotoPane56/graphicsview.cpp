/*
 * Scales the view so that the picture fits, on request and on each resize while fit is on, and
 * zooms in fixed steps in between.
 */
#include "graphicsview.h"

#include "graphicsitem.h"
#include "photopane.h"

namespace pane {

GraphicsView::GraphicsView(QWidget* parent) : QGraphicsView(parent) {}

void GraphicsView::zoomToFitItem(QGraphicsItem* item) {
    if (!item) {
        return;
    }
    // Back to scale 1 first, so the viewport is measured unscaled and repeated fits do not
    // multiply.
    resetTransform();
    const QRect port = mapToScene(viewport()->rect()).boundingRect().toAlignedRect();
    const QRect bounds = item->mapToScene(item->boundingRect()).boundingRect().toAlignedRect();
    const double s = uto::PhotoPane::fitFactor(port.size(), bounds.size());
    scale(s, s);
    viewport()->update();
}

void GraphicsView::slot_scale(bool zoom_out) {
    // The steps cancel out: 1.25 times 0.8 is 1.
    const double s = zoom_out ? 1.25 : 0.8;
    scale(s, s);
}

void GraphicsView::resizeEvent(QResizeEvent* event) {
    if (fit) {
        for (QGraphicsItem* i : items()) {
            if (auto* picture = dynamic_cast<GraphicsItem*>(i)) {
                zoomToFitItem(picture);
                break;
            }
        }
    }
    QGraphicsView::resizeEvent(event);
}

void GraphicsView::closeEvent(QCloseEvent* event) {
    closing = true;
    QGraphicsView::closeEvent(event);
}

}  // namespace pane

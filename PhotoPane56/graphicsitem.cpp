/*
 * Keeps a heap copy of the picture and paints it around the origin, announcing size changes
 * through sg_change.
 */
#include "graphicsitem.h"

#include <QPainter>

namespace pane {

GraphicsItem::~GraphicsItem() {
    delete image;
}

void GraphicsItem::set_image(const QImage& picture) {
    const bool resized = picture.width() != width || picture.height() != height;
    if (resized) {
        // Must run before width and height change, because the scene still indexes the item by its
        // old boundingRect.
        prepareGeometryChange();
        delete image;
        image = new QImage(picture);
        width = picture.width();
        height = picture.height();
        emit sg_change(this);
    } else if (image) {
        *image = picture;
    } else {
        image = new QImage(picture);
    }
    update();
}

QRectF GraphicsItem::boundingRect() const {
    // Integer halves, the same as in paint: a width of 5 starts at -2 in both.
    return QRectF(-width / 2, -height / 2, width, height);
}

void GraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (image && !image->isNull()) {
        painter->drawImage(QPointF(-width / 2, -height / 2), *image);
    }
}

}  // namespace pane

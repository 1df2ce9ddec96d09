/*
 * Declares a scene item that owns one picture and reports when its size changes.
 */
#pragma once
// The picture, drawn centred on the item's origin.
#include <QGraphicsObject>
#include <QImage>

namespace pane {

class GraphicsItem : public QGraphicsObject {
    Q_OBJECT
public:
    GraphicsItem() = default;
    ~GraphicsItem() override;
    void set_image(const QImage& picture);
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void sg_change(QGraphicsItem* item);

private:
    // Owned; null until the first set_image.
    QImage* image = nullptr;
    // Size reported before a picture arrives; a first picture of exactly 720 by 640 emits no
    // sg_change.
    int width = 720;
    int height = 640;
};

}  // namespace pane

#pragma once
// The viewer's drop shadow: one width for every viewer window, and a dark
// backdrop behind the picture. Where no compositor runs there is no shadow:
// a one-pixel border in the frame colour then keeps the window's edge apart
// from the window under it.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace pane {

class ShadowProxy : public QObject {
    Q_OBJECT
public:
    explicit ShadowProxy(QWidget* target);
    ~ShadowProxy() override;
    static int shadow_width();
    static void set_shadow_width(int width);
    void set_frame_color(const QColor& color);
    QColor frame_color() const { return frame; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    void apply_margins();

    QPointer<QWidget> target;
    QList<QPixmap> images;
    // The style's until the program's theme gives one.
    QColor frame;
};

}  // namespace pane

#pragma once
// Paints a soft drop shadow around a frameless window's content. Where no
// compositor runs there is no shadow: the window then gets a thin border in
// its frame colour instead, so that its edge stands out from the window under it.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPixmap>

class QWidget;

class ShadowProxy : public QObject {
    Q_OBJECT
public:
    explicit ShadowProxy(QWidget* target);
    // 0: no shadow (and no border), as for a maximised window.
    void set_shadow_width(int width);
    int shadow_width() const { return width; }
    void set_frame_color(const QColor& color);
    QColor frame_color() const { return frame; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    void apply_margins();

    QWidget* target;
    const bool composited;
    int width = 5;
    bool edged = true;
    // The border where no compositor runs: the style's until the theme gives one.
    QColor frame;
    QList<QPixmap> images;
};

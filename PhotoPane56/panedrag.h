#pragma once
// The viewer's move-and-resize helper: a press anywhere inside the borders
// moves the window; border resizing can be switched off on its own.
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

namespace pane {

class DragProxy : public QObject {
    Q_OBJECT
public:
    explicit DragProxy(QWidget* target);
    void set_margins(int top, int right, int bottom, int left);
    void set_enabled(bool on) { enabled = on; }
    int region_at(const QPoint& local) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update_regions();
    void hover(const QPoint& local, const QPoint& global);

    QWidget* target;
    int top = 6, right = 6, bottom = 6, left = 6;
    QRect regions[9];
    bool pressed = false;
    int press_region = 9;
    QPoint press_global;
    QRect press_geometry;
    QRect current_geometry;
    QRect work_area;
    bool enabled = true;
};

}  // namespace pane

#pragma once
// Moves a frameless window by its title widget and resizes it by its borders,
// showing the matching cursors. It watches the window's events and never eats them.
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;
class QMouseEvent;

class DragProxy : public QObject {
    Q_OBJECT
public:
    explicit DragProxy(QWidget* target);
    void set_margins(int top, int right, int bottom, int left);
    void set_enabled(bool on) { enabled = on; }
    bool is_enabled() const { return enabled; }
    void set_title_widget(QWidget* widget) { title_widget = widget; }
    QWidget* title() const { return title_widget; }
    int region_at(const QPoint& local) const;
    QRect geometry_after_resize() const { return current_geometry; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update_regions();
    void on_press(QMouseEvent* event);
    void on_release();
    void on_move(const QPoint& global);
    void on_hover(const QPoint& local, const QPoint& global);
    void apply(const QRect& rect);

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
    QWidget* title_widget = nullptr;
    bool dragging = false;
};

#pragma once
// Paints a soft drop shadow around a frameless window's content.
#include <QList>
#include <QObject>
#include <QPixmap>

class QWidget;

class ShadowProxy : public QObject {
    Q_OBJECT
public:
    explicit ShadowProxy(QWidget* target);
    void set_shadow_width(int width);
    int shadow_width() const { return width; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();

    QWidget* target;
    const bool composited;
    int width = 5;
    QList<QPixmap> images;
};

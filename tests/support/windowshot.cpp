/*
 * Paints the visible windows in list order onto one image the size of the screen, then saves the
 * part they cover.
 */
#include "windowshot.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

void shoot_windows(const QString& file, const QList<QWidget*>& windows) {
    QApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage desktop(screen.size(), QImage::Format_ARGB32_Premultiplied);
    desktop.fill(QColor(0xE6, 0xEA, 0xF0));
    QPainter p(&desktop);
    QRect used;
    for (QWidget* w : windows) {
        if (w && w->isVisible()) {
            p.drawPixmap(w->geometry().topLeft(), w->grab());
            used |= w->geometry();
        }
    }
    p.end();
    // A window at (100,100) of 400 by 300 gives a cut at (76,76) of 448 by 348, clipped to the
    // screen.
    desktop.copy(used.adjusted(-24, -24, 24, 24) & screen).save(file);
}

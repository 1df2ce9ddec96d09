/*
 * Emits its click signal on the press of a mouse button, not on release.
 */
#include "frame/skin/label.h"

Label::Label(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void Label::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    emit sg_clicked();
}

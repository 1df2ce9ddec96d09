#pragma once
// Pictures of windows on a virtual screen. The virtual screen has no compositor,
// so translucent shadows would come out black in a screen grab: each window is
// rendered on its own (alpha kept) and laid over a plain desktop in the order given.
#include <QList>
#include <QString>

class QWidget;

// Saves `file` with the given windows (hidden ones are skipped), cut to the
// area they cover plus a margin.
void shoot_windows(const QString& file, const QList<QWidget*>& windows);

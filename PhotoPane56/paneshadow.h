#pragma once
// The viewer's drop shadow: one width for every viewer window, and a dark
// backdrop behind the picture.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    void apply_margins();

    QPointer<QWidget> target;
    QList<QPixmap> images;
};

}  // namespace pane

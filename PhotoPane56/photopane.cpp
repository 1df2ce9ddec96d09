/*
 * Builds a frameless window from a graphics view holding one picture item, with the close bar laid
 * over the view and two proxies for shadow and dragging. setImage() loads a file, gives it to the
 * item and sizes the window from the picture and the work area. Closing through the bar releases
 * the proxies first, so the frame colour accessors check for a missing shadow.
 */
#include "photopane.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include "bottomwidget.h"
#include "graphicsitem.h"
#include "graphicsview.h"
#include "headtitle.h"
#include "panedrag.h"
#include "paneshadow.h"
#include "ui_bottomwidget.h"
#include "ui_headtitle.h"

namespace uto {

PhotoPane::PhotoPane(QWidget* parent) : QWidget(parent) {
    view = new pane::GraphicsView(this);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setRenderHint(QPainter::SmoothPixmapTransform);
    view->setStyleSheet("background-color:rgba(0, 0, 0,0)");
    view->setMouseTracking(true);
    view->setFrameShape(QFrame::NoFrame);
    scene = new QGraphicsScene(this);
    item = new pane::GraphicsItem;
    scene->addItem(item);
    view->setScene(scene);
    connect(item, &pane::GraphicsItem::sg_change, view, &pane::GraphicsView::zoomToFitItem);

    auto* layout = new QVBoxLayout(this);
    // No margins of its own: the inset round the view comes from the contents margins ShadowProxy
    // sets on this widget.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        work_area = screen->availableGeometry();
    }
    head = new pane::HeadTitle(this);
    setCloseStyle(":/shadow/close.png");
    bottom = new pane::BottomWidget(nullptr);
    connect(head, &pane::HeadTitle::sg_close, this, &PhotoPane::slot_close);
    connect(bottom, &pane::BottomWidget::sg_scale, view, &pane::GraphicsView::slot_scale);

    auto* overlay = new QVBoxLayout(view);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->addWidget(head);
    // The empty widget's large stretch takes the spare height and keeps the close bar at the top.
    overlay->addWidget(new QWidget(view), 1000);

    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    shadow = new pane::ShadowProxy(this);
    drag = new pane::DragProxy(this);
}

PhotoPane::~PhotoPane() {
    release_proxies();
    // The zoom bar is never placed in a window, so nothing else owns it.
    delete bottom;
    qDebug() << " release ...";
}

QColor PhotoPane::frame_color() const {
    return shadow ? shadow->frame_color() : QColor();
}

void PhotoPane::set_frame_color(const QColor& color) {
    if (shadow)
        shadow->set_frame_color(color);
}

// Runs from slot_close() and again from the destructor; the pointers are cleared so that the
// second delete does nothing.
void PhotoPane::release_proxies() {
    delete shadow;
    delete drag;
    shadow = nullptr;
    drag = nullptr;
}

QToolButton* PhotoPane::close_btn() {
    return head->form()->toolButton_close;
}

QToolButton* PhotoPane::zoomin_btn() {
    return bottom->form()->toolButton_zoomin;
}

QToolButton* PhotoPane::zoomout_btn() {
    return bottom->form()->toolButton_zoomout;
}

void PhotoPane::setCloseStyle(const QString& image) {
    close_btn()->setStyleSheet(
        tr("QToolButton {min-width:32px;max-width:1000px;min-height:32px;max-height:1000px;background-color:"
           "transparent;border-width: 0px;border-style: solid;border-radius: "
           "0;color:transparent;image:url(%1);}"
           "QToolButton:hover {background-color: rgb(224, 40, 40);border-style: plat;}QToolButton:pressed "
           "{border-style: plat;padding-left: 2px;padding-top: 2px;background-color: rgb(255,60,60);}")
            .arg(image));
}

// Without `fit` the window is 40 pixels larger than the picture, held between a quarter of the
// area and all of it: 800x600 in 1920x1080 gives 840x640 at (540, 220). With `fit` the picture's
// size is taken uncapped, and an oversized one starts at 0.
QRect PhotoPane::windowGeometry(const QSize& picture, const QSize& area, bool fit) {
    const int aw = area.width();
    const int ah = area.height();
    int w = picture.width();
    int h = picture.height();
    if (!fit) {
        w = qMax(qMin(aw, w + 40), aw / 4);
        h = qMax(qMin(ah, h + 40), ah / 4);
    }
    return QRect(qMax(0, (aw - w) / 2), qMax(0, (ah - h) / 2), w, h);
}

double PhotoPane::fitFactor(const QSizeF& viewport, const QSizeF& item) {
    // The tighter side decides: a 1600x900 item in 800x600 gives min(0.5, 0.667) = 0.5. The test
    // below is negated so that NaN, from an empty item in an empty viewport, also ends as 1; its
    // 1e-9 lets a ratio of 0.99 pass despite rounding.
    const double s = qMin(viewport.width() / item.width(), viewport.height() / item.height());
    // Within one per cent of natural size reads sharper at exactly 1; never enlarge.
    if (!(s < 1.0) || qAbs(s - 1.0) <= 0.01 + 1e-9) {
        return 1.0;
    }
    return s;
}

void PhotoPane::setImage(const QString& path, bool fit) {
    const QImage image(path);
    if (image.isNull()) {
        qWarning() << "PhotoPane: cannot load picture" << path;
    }
    // An unreadable file is passed on as a null image, not skipped. The item comes before the
    // geometry so that the resize fits the new picture.
    item->set_image(image);
    setGeometry(windowGeometry(image.size(), work_area.size(), fit));
}

void PhotoPane::slot_close() {
    qDebug() << " ------ ";
    release_proxies();
    close();
}

}  // namespace uto

#pragma once
// Shows the picture item, fitted to the view on every resize.
#include <QGraphicsView>

namespace pane {

class GraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    explicit GraphicsView(QWidget* parent = nullptr);
    void set_fit(bool on) { fit = on; }

public slots:
    void zoomToFitItem(QGraphicsItem* item);
    void slot_scale(bool zoom_out);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool fit = true;
    bool closing = false;
};

}  // namespace pane

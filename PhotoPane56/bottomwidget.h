#pragma once
// Zoom buttons for hosts that want them; the viewer itself never places this bar.
#include <QWidget>

namespace Ui {
class BottomWidget;
}

namespace pane {

class BottomWidget : public QWidget {
    Q_OBJECT
public:
    explicit BottomWidget(QWidget* parent = nullptr);
    ~BottomWidget() override;
    Ui::BottomWidget* form() const { return ui; }

signals:
    void sg_scale(bool zoom_out);

private slots:
    void on_toolButton_zoomout_clicked();
    void on_toolButton_zoomin_clicked();

private:
    Ui::BottomWidget* ui;
};

}  // namespace pane

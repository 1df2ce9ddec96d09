#pragma once
// The close bar laid over the top of the picture.
#include <QWidget>

namespace Ui {
class HeadTitle;
}

namespace pane {

class HeadTitle : public QWidget {
    Q_OBJECT
public:
    explicit HeadTitle(QWidget* parent = nullptr);
    ~HeadTitle() override;
    Ui::HeadTitle* form() const { return ui; }

signals:
    void sg_close();

private slots:
    void on_toolButton_close_clicked();

private:
    Ui::HeadTitle* ui;
};

}  // namespace pane

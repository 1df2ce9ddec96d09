#pragma once
// The about box: the maker's page (shown) and the publisher's page.
#include <QDialog>

namespace Ui {
class DialogAbout;
}

class DialogAbout : public QDialog {
    Q_OBJECT
public:
    explicit DialogAbout(QWidget* parent = nullptr);
    ~DialogAbout() override;
    void set_info(QString name, QString version, QString time);
    Ui::DialogAbout* form() const { return ui; }

public slots:
    void connectWithMe(QString addr);
    void on_pb_close_clicked();

private:
    Ui::DialogAbout* ui;
};

#pragma once
// Shows the signed-in account and offers logging out.
#include <QWidget>

namespace Ui {
class UserForm;
}

class UserForm : public QWidget {
    Q_OBJECT
public:
    explicit UserForm(QWidget* parent = nullptr);
    ~UserForm() override;
    void show_user_name();

signals:
    void sig_loginout();

public slots:
    void on_toolButton_loginout_clicked();

private:
    Ui::UserForm* ui;
};

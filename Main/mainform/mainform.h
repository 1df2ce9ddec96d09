#pragma once
// The main window's content: the catalogue panel beside the course panel.
#include <QPointer>
#include <QWidget>
#include "photopane.h"

namespace Ui {
class MainForm;
}

class MainForm : public QWidget {
    Q_OBJECT
public:
    explicit MainForm(QWidget* parent = nullptr);
    ~MainForm() override;
    Ui::MainForm* form() const { return ui; }
    uto::PhotoPane* information_pane() const { return pane; }

signals:
    // A pane's sign-in button was pressed.
    void sg_sign_in();
    // The release notes were closed, or there were none to show this time.
    void sg_notes_done();

public slots:
    void slot_init();
    void slot_login_result(bool login);
    void slot_update_information();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connect_panels();

    Ui::MainForm* ui;
    QPointer<uto::PhotoPane> pane;
    bool notes_done = false;
};

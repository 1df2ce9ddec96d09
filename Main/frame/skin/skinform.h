#pragma once
// A frameless, shadowed window with the program's own title bar; the real
// content widget sits inside it. The main window and every dialog use one.
#include <QColor>
#include <QRect>
#include <QWidget>
#include "frame/skin/framedecorator.h"

namespace Ui {
class SkinForm;
}

class SkinForm : public QWidget {
    Q_OBJECT
    // The colour of the window's edge where no compositor draws a shadow (the
    // theme sets it: "SkinForm { qproperty-frame_color: … }").
    Q_PROPERTY(QColor frame_color READ frame_color WRITE set_frame_color)
public:
    SkinForm(QWidget* content, bool resizable, bool is_main);
    ~SkinForm() override;

    virtual void show_user_button(bool on);
    Ui::SkinForm* form() const { return ui; }
    FrameDecorator& frame_decorator() { return decorator; }
    QColor frame_color() const;
    void set_frame_color(const QColor& color);
    QWidget* content_widget() const { return content; }
    bool main_frame() const { return is_main; }
    void set_test_mode(bool on);
    // Texts handed in by the module manager; kind -1 is the status text.
    void set_message(const QString& text, int kind);
    QString status() const { return status_text; }
    QString message() const { return message_text; }
    // Updates only the two quota values of the account line.
    void refresh_account();
    void quit();
    void center_on_screen();

signals:
    void sg_more(QPoint pos);
    void sg_login(bool auto_login);

public slots:
    void slot_showNormal();
    void slot_resize(int width, int height);
    void slot_UserText(QString text, bool vip);
    void slot_version(QString version);
    void slot_newVersion(QString down_url);
    void slot_openLink(QString url);
    void on_toolButton_close_clicked();
    void on_toolButton_min_clicked();
    void on_toolButton_max_clicked(bool checked);
    void slot_fullscreen_change(bool full);
    void on_toolButton_other_clicked();
    void on_toolButton_user_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void setup_main();
    void setup_dialog();
    void style_user_button(bool signed_in, bool vip);
    void style_max_button(bool maximised);
    void set_frame_state(bool normal);

    FrameDecorator decorator;
    Ui::SkinForm* ui;
    QRect saved_geometry;
    bool is_main;
    QString status_text;
    QString message_text;
    int message_timer = 0;
    QWidget* content;
};

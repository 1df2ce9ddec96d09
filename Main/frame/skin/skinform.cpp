/*
 * Wraps a content widget in a window with its own title bar and keeps the two in step. The
 * constructor builds the common parts, then sets the frame up as either the main window or a
 * dialog. From then on an event filter on the content shows and hides the frame or toggles its
 * full screen, so showing the content is enough to open its frame. Maximising and full screen
 * share saved_geometry, the rectangle to return to, while the maximise button's checked state
 * records whether the window is maximised.
 */
#include "frame/skin/skinform.h"

#include <QApplication>
#include <QEvent>
#include <QTimerEvent>
#include "frame/center/makerlinks.h"
#include "frame/skin/dragproxy.h"
#include "frame/skin/framegeometry.h"
#include "frame/skin/shadowproxy.h"
#include "frame/skin/skinenv.h"
#include "frame/skin/skinresources.h"
#include "frame/weburl.h"
#include "ui_skinform.h"

namespace {

// The picture for the screen scale: "name@2x.png" beside "name.png" at 200 %.
QString scaled_picture(const QString& path) {
    return uto::skin_scale() == 2 ? QString(path).replace(".png", "@2x.png") : path;
}

// Side length is 24 px, or 48 at 200 %. The two paths go in through one arg() call and the size
// through a second, which fills all four %3 places at once.
QString button_style(const QString& image, const QString& hover) {
    const int size = 24 * uto::skin_scale();
    return QStringLiteral(
               "QToolButton{min-width:%3px;max-width:%3px;min-height:%3px;max-height:%3px;"
               "background-color:transparent;border:none;color:transparent;image:url(\"%1\");}"
               "QToolButton:hover,QToolButton:pressed{image:url(\"%2\");}")
        .arg(scaled_picture(image), scaled_picture(hover))
        .arg(size);
}

}  // namespace

SkinForm::SkinForm(QWidget* content, bool resizable, bool is_main)
    : ui(new Ui::SkinForm), is_main(is_main), content(content) {
    uto::init_skin_resources();
    decorator.attach(this, resizable);
    // Also connects the slots named on_<widget>_<signal> to the form's widgets, so renaming such a
    // slot or its widget breaks the connection without a compile error.
    ui->setupUi(this);
    ui->TestLabel->hide();
    // Makes the content a child of the frame, which from here on deletes it along with itself.
    ui->widget_center->layout()->addWidget(content);
    style_user_button(false, false);
    ui->label_user->clear();
    decorator.set_title_widget(ui->widget_head);
    // Both filters lead to eventFilter() below: the content's events drive the frame, and the
    // title bar's double click maximises.
    content->installEventFilter(this);
    ui->widget_head->installEventFilter(this);
    setWindowTitle(content->windowTitle());
    setWindowIcon(content->windowIcon());
    ui->label_title->setText(content->windowTitle());

    if (is_main) {
        setup_main();
    } else {
        setup_dialog();
    }
    // These wait for news: slot_UserText() shows the account labels at sign-in, and
    // slot_newVersion() shows the last one.
    for (QWidget* w : {ui->label_uptype, ui->label_space_text, ui->label_space_value, ui->label_ecode_text,
                       ui->label_ecode_value, ui->label_new_version}) {
        w->hide();
    }
    // Taken after the setup has sized the frame, so that restoring has a valid rectangle even if
    // the window was never maximised.
    saved_geometry = geometry();
    for (QWidget* w :
         {static_cast<QWidget*>(ui->toolButton_user), static_cast<QWidget*>(ui->toolButton_other),
          static_cast<QWidget*>(ui->toolButton_min), static_cast<QWidget*>(ui->toolButton_max),
          static_cast<QWidget*>(ui->toolButton_close), static_cast<QWidget*>(ui->label_user)}) {
        // Clicking the title bar must not take the keyboard focus away from the content.
        w->setFocusPolicy(Qt::NoFocus);
    }
    style_max_button(false);
}

// Frees just the structure of pointers; the widgets it points to are children of the frame and go
// with the QWidget base.
SkinForm::~SkinForm() {
    delete ui;
}

// Without a shadow object the getter gives an invalid colour and the setter does nothing.
QColor SkinForm::frame_color() const {
    return decorator.shadow() ? decorator.shadow()->frame_color() : QColor();
}

void SkinForm::set_frame_color(const QColor& color) {
    if (decorator.shadow())
        decorator.shadow()->set_frame_color(color);
}

void SkinForm::setup_main() {
    setGeometry(uto::main_frame_geometry(uto::available_geometry()));
    // Drawn pixel for pixel: the title bar itself is sized for the scale.
    QPixmap logo(scaled_picture(":/images/titlebar/logo.png"));
    logo.setDevicePixelRatio(1.0);
    ui->label_title->setPixmap(logo);
    ui->label_help->show();
    ui->label_agreement->show();
    const QString link_style = tr("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: none; "
                                  "color:#D3E7FF;\">%2</span></a></p></body></html>");
    // The address is escaped because it stands in a quoted href, where a quotation mark would end
    // the attribute. Passing both values in one arg() call keeps an encoded address such as
    // "a%20b" from being read as a placeholder.
    ui->label_agreement->setText(link_style.arg(
        uto::maker::page_address(uto::maker::Page::Agreement).toHtmlEscaped(), tr("用户协议")));
    ui->label_help->setText(link_style.arg(
        uto::maker::page_address(uto::maker::Page::Tutorial).toHtmlEscaped(), tr("使用教程")));
    ui->label_net_platform->setText(
        tr("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: none; "
           "color:#d3e7ff;\">管理后台</span></a></p></body></html>")
            .arg(uto::profile_text("platform_url").toHtmlEscaped()));
    status_text = tr("[未命名]");
    // The label emits a signal of its own name, which the automatic connection by slot name does
    // not cover, so it is tied to the button's slot by hand.
    connect(ui->label_user, &Label::sg_clicked, this, &SkinForm::on_toolButton_user_clicked);
    for (QLabel* l : {ui->label_net_platform, ui->label_help, ui->label_agreement, ui->label_new_version}) {
        connect(l, &QLabel::linkActivated, this, &SkinForm::slot_openLink);
    }
    ui->toolButton_user->setCursor(Qt::PointingHandCursor);
}

void SkinForm::center_on_screen() {
    const QRect area = uto::available_geometry();
    // Offsets start from the area's own corner, which need not be (0, 0) when a panel sits at the
    // top or left. An 800 px wide frame in a 1920 px area lands 560 px from its left edge.
    setGeometry(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2, width(),
                height());
}

void SkinForm::setup_dialog() {
    // Forms are designed at 100 %; the 200 % theme doubles every size, so the
    // frame does too. Never smaller than what the content's layout needs.
    content->ensurePolished();
    // For example, content of 400 × 300 at 200 % asks for 800 × 600; if its layout needs 820 ×
    // 500, the frame becomes 820 × 600, the larger value in each direction.
    resize((content->size() * uto::skin_scale()).expandedTo(content->minimumSizeHint()));
    center_on_screen();
    for (QWidget* w :
         {static_cast<QWidget*>(ui->toolButton_min), static_cast<QWidget*>(ui->toolButton_max),
          static_cast<QWidget*>(ui->toolButton_other), static_cast<QWidget*>(ui->toolButton_user),
          static_cast<QWidget*>(ui->label_user), static_cast<QWidget*>(ui->label_help),
          static_cast<QWidget*>(ui->label_agreement), static_cast<QWidget*>(ui->label_net_platform),
          static_cast<QWidget*>(ui->label_version)}) {
        w->hide();
    }
    // The theme styles dialog title bars by this name; re-applying the sheet
    // makes the renamed widget pick its rules up.
    ui->widget_head->setObjectName("widget_head_normal");
    ui->widget_head->setStyleSheet(ui->widget_head->styleSheet());
}

void SkinForm::set_test_mode(bool on) {
    ui->TestLabel->setVisible(on);
}

void SkinForm::set_message(const QString& text, int kind) {
    if (kind == -1) {
        status_text = text;
    } else {
        message_text = text;
    }
    if (message_timer == 0) {
        message_timer = startTimer(1000);
    }
}

void SkinForm::timerEvent(QTimerEvent* event) {
    // The texts are kept for whoever reads them; nothing in the frame shows them.
    if (event->timerId() != message_timer) {
        QWidget::timerEvent(event);
    }
}

// Showing the button also puts the account line back to signed out, through the empty name.
void SkinForm::show_user_button(bool on) {
    ui->toolButton_user->setVisible(on);
    if (on) {
        slot_UserText(QString(), false);
    }
}

void SkinForm::slot_showNormal() {
    if (isMinimized()) {
        on_toolButton_max_clicked(false);
    }
    activateWindow();
    repaint();
}

// Takes the size wanted for the content, not for the frame; the plan adds the title bar. When it
// says maximise, the present geometry is what a later restore returns to, not the size asked for.
void SkinForm::slot_resize(int width, int height) {
    const QRect area = uto::available_geometry();
    layout()->activate();  // the title bar's height is known before the first show too
    const uto::FramePlan plan = uto::content_frame_plan(area, ui->widget_head->height(), width, height);
    if (plan.maximise) {
        on_toolButton_max_clicked(true);
        return;
    }
    setGeometry(plan.rect);
}

// An empty name means signed out: the quota labels and upload type are hidden, and vip has no
// effect.
void SkinForm::slot_UserText(QString text, bool vip) {
    const bool signed_in = !text.isEmpty();
    for (QWidget* w :
         {ui->label_space_text, ui->label_space_value, ui->label_ecode_text, ui->label_ecode_value}) {
        w->setVisible(signed_in);
    }
    refresh_account();
    ui->label_user->setText(text);
    style_user_button(signed_in, vip);
    if (signed_in) {
        ui->label_uptype->setText(uto::account_uptype_text());
        ui->label_uptype->setStyleSheet("color:white;");
    }
    ui->label_uptype->setVisible(signed_in);
}

void SkinForm::refresh_account() {
    ui->label_ecode_value->setText(uto::account_count_text());
    ui->label_space_value->setText(uto::account_space_text());
}

void SkinForm::slot_version(QString version) {
    ui->label_version->setText(tr("v ") + version);
    ui->label_version->setStyleSheet("color:white;");
}

void SkinForm::slot_newVersion(QString down_url) {
    ui->label_new_version->setText(tr("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: "
                                      "underline; color:#DD5143;\">有新版本！</span></a></p></body></html>")
                                       .arg(down_url.toHtmlEscaped()));
    ui->label_new_version->show();
}

void SkinForm::slot_openLink(QString url) {
    uto::open_web_address(url);
}

void SkinForm::on_toolButton_close_clicked() {
    close();
    // The content stays "shown" inside a closed frame unless hidden too, and
    // its next show() would then not bring the frame back.
    if (!is_main) {
        content->hide();
    }
}

void SkinForm::on_toolButton_min_clicked() {
    showMinimized();
}

// A window that fills the screen gets neither shadow nor resizing borders, so the two are switched
// together.
void SkinForm::set_frame_state(bool normal) {
    decorator.set_shadow(normal);
    decorator.set_resizable(normal);
}

// Called by code as well as by the button, hence the explicit setChecked(). Maximising only sets
// the geometry to the available area and never enters Qt's maximised state, so isMaximized() does
// not tell; the button does.
void SkinForm::on_toolButton_max_clicked(bool checked) {
    ui->toolButton_max->setChecked(checked);
    QRect target;
    if (checked) {
        target = uto::available_geometry();
        // A second maximise must not overwrite the size to return to.
        if (geometry() != target) {
            saved_geometry = geometry();
        }
        set_frame_state(false);
    } else {
        // Ends a minimised or full-screen state first; the saved rectangle is applied last, so it
        // overrides whatever geometry showNormal() brings back.
        showNormal();
        set_frame_state(true);
        target = saved_geometry;
    }
    setGeometry(target);
    style_max_button(checked);
}

void SkinForm::slot_fullscreen_change(bool full) {
    if (full) {
        // Coming from a maximised window, the geometry equals the available area and the earlier
        // normal size stays saved. Leaving full screen therefore returns to that normal size, with
        // the button unchecked, not to the maximised state.
        if (geometry() != uto::available_geometry()) {
            saved_geometry = geometry();
        }
        set_frame_state(false);
        ui->widget_head->hide();
        showFullScreen();
    } else {
        // Leave the full-screen state too, or the window manager keeps the
        // window covering the screen whatever geometry it is given.
        if (isFullScreen()) {
            showNormal();
        }
        setGeometry(saved_geometry);
        set_frame_state(true);
        ui->widget_head->show();
        ui->toolButton_max->setChecked(false);
        style_max_button(false);
    }
    ui->widget_center->layout()->setContentsMargins(0, 0, 0, 0);
}

void SkinForm::on_toolButton_other_clicked() {
    QToolButton* b = ui->toolButton_other;
    const QPoint top_left = b->mapToGlobal(QPoint(0, 0));
    // Just below the button's left corner: a 24 px high button at (1500, 10) gives (1500, 36).
    emit sg_more(QPoint(top_left.x(), top_left.y() + b->height() + 2));
}

void SkinForm::on_toolButton_user_clicked() {
    emit sg_login(false);
}

void SkinForm::quit() {
    if (!is_main) {
        return;
    }
    hide();
    // Only tells the event loop to end and then returns, so close() still runs.
    QApplication::exit(0);
    close();
}

bool SkinForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content) {
        switch (event->type()) {
            case QEvent::ShowToParent:
                // A dialog's title may have changed since the constructor copied it. The main
                // window is left out because setting a text would replace its logo picture.
                if (!is_main) {
                    ui->label_title->setText(content->windowTitle());
                }
                show();
                break;
            case QEvent::HideToParent:
                // Closing a dialog comes through here too, since its close slot hides the content;
                // hiding a hidden frame again does nothing.
                hide();
                break;
            case QEvent::WindowStateChange:
                // Works as a toggle: the frame's own state decides the direction, not the state
                // the content changed to.
                slot_fullscreen_change(!isFullScreen());
                break;
            default:
                break;
        }
    } else if (watched == ui->widget_head && event->type() == QEvent::MouseButtonDblClick) {
        const bool max = !ui->toolButton_max->isChecked();
        ui->toolButton_max->setChecked(max);
        on_toolButton_max_clicked(max);
    }
    return QWidget::eventFilter(watched, event);
}

void SkinForm::style_user_button(bool signed_in, bool vip) {
    QString image = ":/images/titlebar/user.png", hover = ":/images/titlebar/user_hover.png";
    // Signed in, the picture shows the vip state and stays the same under the mouse; only the
    // signed-out button has a hover picture.
    if (signed_in) {
        image = hover = vip ? ":/images/titlebar/vip-on.png" : ":/images/titlebar/vip-off.png";
    }
    ui->toolButton_user->setStyleSheet(button_style(image, hover));
}

void SkinForm::style_max_button(bool maximised) {
    // The picture shows what a click will do, so a maximised window gets the "window" one.
    const QString name = maximised ? "window" : "full";
    ui->toolButton_max->setStyleSheet(
        button_style(":/images/titlebar/" + name + ".png", ":/images/titlebar/" + name + "_hover.png"));
}

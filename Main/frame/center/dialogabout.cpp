/*
 * Fills the about box from two sources: the maker's links come from page_address, the publisher's
 * details from the profile. The constructor sets all that stays fixed, and set_info adds name,
 * version and time to both pages afterwards. Every link label sends its clicks to connectWithMe,
 * which opens the address.
 */
#include "frame/center/dialogabout.h"

#include "frame/center/makerlinks.h"
#include "frame/mgr.h"
#include "frame/weburl.h"
#include "share/iappdata.h"
#include "ui_dialogabout.h"
#include <QUrl>

namespace {
// Takes the getter as a member pointer, so one null check serves every profile field; without a
// profile the text is empty.
QString profile_value(std::string (share::IAppData::*getter)()) {
    if (!app_mgr || !app_mgr->app_data()) {
        return QString();
    }
    return QString::fromStdString((app_mgr->app_data()->*getter)());
}

void set_link(QLabel* label, uto::maker::Page page, const QString& text) {
    label->setText(QStringLiteral("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: none; "
                                  "color:#009fff;\">%2</span></a></p></body></html>")
                       .arg(uto::maker::page_address(page).toHtmlEscaped(), text.toHtmlEscaped()));
}
}  // namespace

DialogAbout::DialogAbout(QWidget* parent) : QDialog(parent), ui(new Ui::DialogAbout) {
    ui->setupUi(this);
    for (QLabel* l : {ui->lb_site, ui->lb_rights, ui->lb_player, ui->lb_courses, ui->lb_contact,
                      ui->lb_company, ui->lb_maker}) {
        connect(l, &QLabel::linkActivated, this, &DialogAbout::connectWithMe);
    }
    setObjectName(tr("DialogAbout"));
    setWindowTitle(tr("欢迎使用UTO系列产品"));
    ui->stackedWidget->setCurrentIndex(0);
    using uto::maker::Page;
    const QString site = uto::maker::page_address(Page::Site);
    set_link(ui->lb_site, Page::Site, QUrl(site).authority().isEmpty() ? site : QUrl(site).authority());
    set_link(ui->lb_rights, Page::Rights, tr("版权与授权说明"));
    set_link(ui->lb_contact, Page::Contact, tr("在线提交问题与建议"));
    set_link(ui->lb_player, Page::Player, tr("UTOPlayer 加密视频播放器"));
    set_link(ui->lb_courses, Page::Courses, tr("UTO 网校课程平台"));
    set_link(ui->lb_maker, Page::Site, tr("UTOEncrypt"));
    const QString host = profile_value(&share::IAppData::company_host);
    const QString name = profile_value(&share::IAppData::company_name);
    if (!host.isEmpty()) {
        // Both values go in with one arg call, so a "%2" inside the host is not taken for a
        // placeholder.
        ui->lb_company->setText(tr("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: "
                                   "underline; color:#0000ff;\">%2</span></a></p></body></html>")
                                    .arg(host.toHtmlEscaped(), name.toHtmlEscaped()));
    } else {
        // Plain text keeps a name containing "<" or "&" from being read as markup.
        ui->lb_company->setTextFormat(Qt::PlainText);
        ui->lb_company->setText(name);
    }
    ui->label_about->setText(profile_value(&share::IAppData::company_about));
}

DialogAbout::~DialogAbout() {
    delete ui;
}

void DialogAbout::set_info(QString name, QString version, QString time) {
    ui->lb_version->setText(tr("%1 %2").arg(name, version));
    ui->lb_updatetime->setText(tr("%1").arg(time));
    const QString chinese_name = profile_value(&share::IAppData::app_chinese_name);
    ui->lb_version_2->setText(tr("%1 %2").arg(chinese_name, version));
    ui->lb_updatetime_2->setText(tr("%1").arg(time));
}

void DialogAbout::connectWithMe(QString addr) {
    uto::open_web_address(addr);
}

// No connect call names this slot: setupUi links it by the on_object_signal pattern, so renaming
// it would cut off the button.
void DialogAbout::on_pb_close_clicked() {
    accept();
}

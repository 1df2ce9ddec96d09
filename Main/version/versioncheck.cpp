/*
 * Ranks the installed version against a minimum and a current one, then acts on the result.
 * judge_version decides, and run_version_prompt shows a box or calls the link callback; pressing
 * the acting button passes a URL to open_url. Both callbacks must be set, since an empty
 * std::function throws when called.
 */
#include "version/versioncheck.h"

#include <QCoreApplication>
#include "frame/messagebox.h"

namespace uto {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MainCenter", text);
}

// Only pressing the acting button acts: Esc and the close button choose `cancel`.
bool pressed(const VersionPrompt& p, const QString& text, const QStringList& buttons, int act, int cancel) {
    return message_box(tr("提示"), text, buttons, p.parent, cancel) == act;
}

}  // namespace

VersionVerdict judge_version(const QString& installed, const QString& min_version,
                             const QString& current_version) {
    // The minimum is tested first, so a version below both texts is Deprecated; equal texts pass
    // both tests and give UpToDate.
    if (installed < min_version)
        return VersionVerdict::Deprecated;
    if (installed < current_version)
        return VersionVerdict::NewerAvailable;
    return VersionVerdict::UpToDate;
}

bool run_version_prompt(const VersionPrompt& p, bool automatic) {
    switch (judge_version(p.installed, p.min_version, p.current_version)) {
        case VersionVerdict::Deprecated:
            if (pressed(p, tr("安全升级，当前版本已经废弃! 请前往下载新版本。"), {tr("退出"), tr("前往")}, 1,
                        0))
                p.open_url(p.down_url);
            // True for either button: declining the download still ends the program.
            return true;
        case VersionVerdict::NewerAvailable:
            if (automatic)
                p.show_new_version_link(p.down_url);
            else if (pressed(p, tr("发现新版本 %1，前往下载升级！").arg(p.current_version),
                             {tr("取消"), tr("前往")}, 1, 0))
                p.open_url(p.down_url);
            return false;
        case VersionVerdict::UpToDate:
            // Button 0 acts here and 1 cancels, the reverse of the boxes above.
            if (!automatic &&
                pressed(p, tr("当前版本为： v %1 \n请上官网查看最新版本").arg(p.installed) + p.vendor_site,
                        {tr("去官网看看"), tr("确定")}, 0, 1))
                p.open_url(p.vendor_site);
            return false;
    }
    return false;
}

}  // namespace uto

#include "frame/weburl.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace uto {

bool open_web_address(const QString& address) {
    const QUrl url(address.trimmed());
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        qWarning() << "not opening a non-web address:" << address;
        return false;
    }
    return QDesktopServices::openUrl(url);
}

}  // namespace uto

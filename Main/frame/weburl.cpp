/*
 * Checks that an address is http or https before passing it to the platform's opener.
 */
#include "frame/weburl.h"

#include <QDebug>
#include <QUrl>
#include "frame/platform/platform.h"

namespace uto {

bool is_web_address(const QString& address) {
    const QUrl url(address.trimmed());
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

bool open_web_address(const QString& address) {
    if (!is_web_address(address)) {
        qWarning() << "not opening a non-web address:" << address;
        return false;
    }
    return platform::open_url(address.trimmed());
}

}  // namespace uto

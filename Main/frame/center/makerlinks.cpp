/*
 * Puts a page's path behind the profile's hostaddr; without a profile only the path remains, such
 * as "/help/".
 */
#include "frame/center/makerlinks.h"
#include "frame/mgr.h"
#include "share/iappdata.h"

namespace uto::maker {

QString page_address(Page page) {
    const QString host = app_mgr && app_mgr->app_data()
                             ? QString::fromStdString(app_mgr->app_data()->hostaddr())
                             : QString();
    return page_address(host, page);
}

}  // namespace uto::maker

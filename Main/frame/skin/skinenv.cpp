#include "frame/skin/skinenv.h"

#include "frame/skin/uptypetext.h"
#include "share/iappdata.h"
#include "share/imgr.h"
#include "share/iuser.h"

namespace uto {

share::IMgr* skin_mgr() { return nullptr; }

QString account_space_text() {
    share::IMgr* mgr = skin_mgr();
    return space_gb_text(mgr && mgr->user() ? mgr->user()->remaining_space() : 0);
}

QString account_count_text() {
    share::IMgr* mgr = skin_mgr();
    return QString::number(mgr && mgr->user() ? mgr->user()->remaining_count_3000() : 0);
}

QString account_uptype_text() { return QString(); }

QString profile_text(const char* key) {
    share::IMgr* mgr = skin_mgr();
    if (!mgr || !mgr->app_data()) {
        return QString();
    }
    return QString::fromStdString(mgr->app_data()->others(key));
}

}  // namespace uto

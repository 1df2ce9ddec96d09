/*
 * Reads the global manager and settings and turns them into title bar texts. The pointers on the
 * way are checked for null, so a missing manager, user or profile gives a zero count or an empty
 * text.
 */
#include "frame/skin/skinenv.h"

#include "frame/gdata.h"
#include "frame/mgr.h"
#include "account/user.h"
#include "frame/skin/uptypetext.h"
#include "share/iappdata.h"
#include "share/imgr.h"
#include "share/iuser.h"

namespace uto {

share::IMgr* skin_mgr() {
    return app_mgr;
}

int skin_scale() {
    // There are just two steps: a scale of 1.5 still counts as 1, and 2.0 or more as 2. Without a
    // manager it is 1.
    return app_mgr && app_mgr->dpi_scale() >= 2.0 ? 2 : 1;
}

QString account_space_text() {
    share::IMgr* mgr = skin_mgr();
    return remaining_space_text(mgr && mgr->user() ? mgr->user()->remaining_space() : 0);
}

QString account_count_text() {
    share::IMgr* mgr = skin_mgr();
    return QString::number(mgr && mgr->user() ? mgr->user()->remaining_count_3000() : 0);
}

QString account_uptype_text() {
    if (!global_data) {
        return QString();
    }
    // Not GData::upload_type(): the title bar must not raise the missing-setting
    // error that the upload path raises for an unconfigured account.
    return upload_type_text(current_upload_type(), global_data->value("flow_size", 0).toLongLong());
}

QString profile_text(const char* key) {
    share::IMgr* mgr = skin_mgr();
    if (!mgr || !mgr->app_data()) {
        return QString();
    }
    return QString::fromStdString(mgr->app_data()->others(key));
}

}  // namespace uto

#include "account/user.h"

#include "course/items/preview.h"
#include "course/items/uploadmgr.h"
#include "course/items/videoitem.h"
#include "frame/gdata.h"

namespace uto {

int User::account_id() {
    return global_data ? global_data->value("account_id", 0).toInt() : 0;
}

bool User::logout() {
    // Uploads read the account's storage settings from the store: stop them before it
    // empties (their rows say why); then nothing of this account is encrypted, uploaded
    // or registered after it signed out, and no preview of its videos goes on.
    UpLoadMgr::instance()->stop_for_sign_out();
    VideoItem::stop_all_jobs();
    Preview::stop_all();
    if (global_data)
        global_data->clear();
    return true;
}

int64_t User::remaining_count_3000() {
    return global_data ? global_data->value("3000", 0).toInt() : 0;
}

int64_t User::remaining_space() {
    return global_data ? global_data->free_space() : 0;
}

int64_t User::remaining_count_5000() {
    return global_data ? global_data->value("5000", 0).toLongLong() : 0;
}

QString bandwidth_text(qint64 flow_size) {
    return QString("%1M").arg(flow_size / 131072);
}

QString remaining_space_text(int64_t bytes) {
    return QString::asprintf("%0.2f GB", static_cast<double>(bytes) / 1024 / 1024 / 1024);
}

}  // namespace uto

#pragma once
// The skin layer's view of the rest of the program, in one place: the module
// manager (may be null in tests) and the account and link texts the title bar shows.
#include <QString>

namespace share {
class IMgr;
}

namespace uto {

share::IMgr* skin_mgr();
// 2 on a 200 % screen, else 1: sizes and pictures of the title bar follow it.
int skin_scale();
// Remaining storage as "%0.2f GB" and the remaining count, both from the account service.
QString account_space_text();
QString account_count_text();
// The upload-type text of the signed-in account, empty when not configured.
QString account_uptype_text();
// A profile text by key, empty when there is no profile.
QString profile_text(const char* key);

}  // namespace uto

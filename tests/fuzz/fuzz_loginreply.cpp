// The program's sign-in replies: the login reply filling the shared store,
// and the account check's reply.
#include <cstdint>
#include <QDateTime>
#include <QString>
#include "account/loginreply.h"
#include "frame/gdata.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<int>(size));
    GData store;
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0));
    const uto::LoginReplyResult result = uto::apply_login_reply(reply, store, now);
    // A reply the account cannot use leaves nothing of itself behind but the token it gave.
    if (!result.has_result)
        FUZZ_CHECK(!store.value("busi_id").isValid() && !result.error.isEmpty());
    if (result.error.isEmpty())
        FUZZ_CHECK(store.value("upload_type").toInt() >= 1 && store.value("upload_type").toInt() <= 5);
    GData checked;
    if (uto::apply_check_reply(reply, checked).isEmpty())
        FUZZ_CHECK(checked.value("account_id").toLongLong() > 0);
    return 0;
}

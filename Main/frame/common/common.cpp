/*
 * Forwards the helper service's calls to the platform layer and the free functions, turning
 * QString results into UTF-8 strings on the way out. The system version and the data directory are
 * worked out once and kept in function statics; nothing else is cached here.
 */
#include "frame/common/common.h"

#include <cstdio>
#include <mutex>
#include <QUuid>
#include "frame/common/base64.h"
#include "frame/common/digest.h"
#include "frame/common/dirtools.h"
#include "frame/common/machine.h"
#include "frame/datadir.h"
#include "frame/platform/platform.h"

namespace uto {

namespace {
std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}
// Reads the path in the local 8-bit encoding, unlike md5_file, which takes UTF-8. Null becomes an
// empty path.
QString local_path(const char* path) {
    return QString::fromLocal8Bit(path ? path : "");
}
}  // namespace

QString new_uuid_text() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::string Common::computer_name() {
    return utf8(platform::computer_name());
}

std::string Common::os_user_name() {
    return utf8(platform::os_login_name());
}

std::string Common::reserved() {
    return {};
}

std::string Common::os_version() {
    static std::once_flag once;
    static std::string cached;
    // The first caller runs the query while callers on other threads wait, so cached is never read
    // half written.
    std::call_once(once, [] {
        cached = utf8(platform::os_version());
        fprintf(stderr, "==== os version : %s\n", cached.c_str());
    });
    return cached;
}

std::string Common::machine_address() {
    return utf8(uto::machine_address());
}

std::string Common::data_dir(const char* name) {
    // The first answer is kept whatever name later calls give.
    static std::once_flag once;
    static QString cached;
    std::call_once(once, [name] { cached = data_directory(QString::fromUtf8(name ? name : "")); });
    return utf8(cached);
}

std::string Common::md5_text(const char* text) {
    return uto::md5_text(text);
}

std::string Common::md5_file(const char* path) {
    // An empty path cannot be opened, so null gives an empty digest.
    return uto::md5_file(path ? path : "");
}

bool Common::clear_dir(const char* path) {
    return uto::clear_dir(local_path(path));
}

bool Common::make_path(const char* path) {
    return uto::make_path(local_path(path));
}

QStringList Common::list_entries(const QString& dir, bool recurse, int depth) {
    return uto::list_entries(dir, recurse, depth);
}

std::string Common::new_uuid() {
    return utf8(new_uuid_text());
}

std::string Common::base64_text(const char* text) {
    return uto::base64_text(text);
}

}  // namespace uto

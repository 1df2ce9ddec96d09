/*
 * Runs the start's building step under a catch-all and turns what it throws into a text for the
 * fatal box.
 */
#include "frame/startup.h"

#include <new>
#include <QCoreApplication>
#include "frame/appdata.h"
#include "frame/fatal.h"

namespace uto {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("main", text);
}
}  // namespace

QString startup_error_text(std::exception_ptr error) {
    // Rethrowing lets the handlers sort the error by type. std::bad_alloc derives from
    // std::exception, so its handler has to come first.
    try {
        std::rethrow_exception(error);
    } catch (const ProfileError& profile) {
        return profile.text();
    } catch (const std::bad_alloc&) {
        return tr("内存不足，程序无法启动。");
    } catch (const std::exception& other) {
        return tr("程序启动失败：%1").arg(QString::fromUtf8(other.what()));
    } catch (...) {
        return tr("程序启动失败：未知错误。");
    }
}

void build_or_exit(const std::function<void()>& build) {
    // Declared outside the try block so that the text outlives the handler.
    QString text;
    try {
        build();
        return;
    } catch (...) {
        text = startup_error_text(std::current_exception());
    }
    // Outside the handler: the box runs an event loop of its own.
    fatal_exit(text, tr("确定"));
}

}  // namespace uto

/*
 * Shows the error text first, then flushes the standard streams and leaves through std::exit.
 */
#include "frame/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <QCoreApplication>
#include "frame/messagebox.h"

namespace uto {

void fatal_exit(const QString& text, const QString& button) {
    message_box(QCoreApplication::translate("uto", "错误"), text, {button});
    fflush(stdout);
    fflush(stderr);
    std::exit(0);
}

}  // namespace uto

#pragma once
// Qt's own dialogs and buttons (the file chooser, "Open", "Cancel") speak the
// program's language, not English inside a Chinese window.
#include <QLocale>

namespace uto {

// Loads Qt's translations for `language` from where Qt keeps them; false (with
// a log line) when they are not installed, and Qt then stays in English.
bool install_qt_translations(const QLocale& language = QLocale(QLocale::Chinese, QLocale::China));

}  // namespace uto

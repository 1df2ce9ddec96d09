#include "frame/qttranslations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

namespace uto {

bool install_qt_translations(const QLocale& language) {
    // Lives as long as the process: the application only borrows it.
    static QTranslator* const translator = new QTranslator;
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (!translator->load(language, QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        qWarning() << "no Qt translations for" << language.name() << "in" << folder;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace uto

#include "gui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quillop::gui {

namespace {
const char* const kInstalledProperty = "quillopQtTranslation";
} // namespace

bool installQtTranslation() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return false;
    }
    if (application->property(kInstalledProperty).toBool()) {
        return true;
    }
    auto* translator = new QTranslator(application);
    // Built in when the build found it; otherwise Qt's own translations folder, where the distribution's
    // package puts it.
    const bool loaded =
        translator->load(QStringLiteral(":/qt-translations/qtbase_zh_CN.qm")) ||
        translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    application->setProperty(kInstalledProperty, true);
    return true;
}

} // namespace quillop::gui

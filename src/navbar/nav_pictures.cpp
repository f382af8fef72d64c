#include "navbar/nav_pictures.h"

#include <QFile>

// The resources live in a static library: without an explicit initialisation the linker drops them.
static void initNavbarResources() {
    Q_INIT_RESOURCE(navbar);
}

namespace quillop::navbar {

QByteArray navigationPicture(int item) {
    static const bool initialised = (initNavbarResources(), true);
    (void)initialised;
    static const char* const names[] = {"start", "single", "list", "shop", "settings", "help", "exit"};
    if (item < 1 || item > 7) {
        return {};
    }
    QFile file(QStringLiteral(":/navbar/pictures/%1.png").arg(QLatin1String(names[item - 1])));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace quillop::navbar

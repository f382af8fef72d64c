#include "gui/start_up.h"

#include "app/copy_setup.h"
#include "app/credential_list.h"
#include "app/housekeeping.h"
#include "gui/main_window.h"
#include "gui/qt_translation.h"
#include "gui/qt_ui_thread.h"
#include "gui/splash_window.h"
#include "services/text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace quillop::gui {

std::unique_ptr<MainWindow> startUp(app::Application& app, QtUiThread& ui) {
    // Before the first dialog: Qt's own texts in Chinese like the rest of the window.
    installQtTranslation();
    SplashWindow splash;
    splash.show();
    splash.setStatus(QL_GBK("正在连接服务器--"));
    QCoreApplication::processEvents();

    app.loadHosts();
    if (app::loadCredentialList(app.shared(), ui, splash) == 0) {
        return nullptr;
    }
    app.prepareSavePath();
    app::setUpCopyRun(app);
    auto window = std::make_unique<MainWindow>(app, ui);

    splash.setProgress(85);
    window->setUpNavigation();
    app.loadSettings();
    app.announceUnfinishedRuns();
    window->showSettings();
    window->setUpTrayIcon();

    splash.setProgress(100);
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    splash.close();

    window->show();
    window->startMemoryTrim();
    app::restrictToLowestProcessor();
    return window;
}

} // namespace quillop::gui

#include "gui/start_up.h"

#include "app/copy_setup.h"
#include "app/credential_list.h"
#include "app/housekeeping.h"
#include "gui/credentials_dialog.h"
#include "gui/dialogs.h"
#include "gui/gbk_qt.h"
#include "gui/artwork.h"
#include "gui/main_window.h"
#include "gui/qt_translation.h"
#include "gui/qt_ui_thread.h"
#include "gui/splash_window.h"
#include "services/text.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

namespace quillop::gui {

namespace {

// The credentials stage. Without any credential the user may set up keys of their own and go on, or leave.
bool loadCredentialsOrSetThemUp(app::Application& app, SplashWindow& splash) {
    app::CredentialFile localFile;
    while (app::loadCredentialList(app.shared(), splash, &localFile) == 0) {
        const QString detail = toQt(app::credentialLoadFailureDetail(app.shared(), localFile)) +
                               QString::fromUtf8("\n\n点“设置”填写在淘宝开放平台申请的 App Key 和 App Secret。");
        if (!Dialogs::offer(&splash, QString::fromUtf8("提示"), toQt(QL_GBK("预定信息 加载失败，请重新启动--")), detail,
                            QString::fromUtf8("设置"), QString::fromUtf8("退出"))) {
            return false;
        }
        CredentialsDialog dialog(app, &splash);
        Dialogs::exec(dialog);
    }
    return true;
}

} // namespace

std::unique_ptr<MainWindow> startUp(app::Application& app, QtUiThread& ui) {
    // Before the first dialog: Qt's own texts in Chinese like the rest of the window, and the program's icon on
    // every window that has none of its own (messages, file dialogs, the completion window).
    installQtTranslation();
    QApplication::setWindowIcon(applicationIcon());
    SplashWindow splash;
    splash.show();
    splash.setStatus(QL_GBK("正在连接服务器--"));
    QCoreApplication::processEvents();

    app.loadHosts();
    if (!loadCredentialsOrSetThemUp(app, splash)) {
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

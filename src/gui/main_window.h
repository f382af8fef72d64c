#pragma once

// The main window: a banner strip with the navigation bar, the mode banner, four pages (开始, 采集, 配置, 帮助)
// and the status bar. A thin layer over the core's models.

#include "app/application.h"
#include "gui/enabled_controls.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QTreeView;
class QSystemTrayIcon;
class QTimer;
class QUrl;

namespace quillop::navbar {
class NavBar;
}

namespace quillop::gui {

class QtUiThread;
class ItemListCommands;
class ItemListModel;
class SettingsPage;
class CompletionWindow;

// The address box. Its placeholder is real text (an untouched placeholder added to the list gives the mode's
// failure line), so the box empties itself before anything the user puts in: a press, the focus coming in (but
// not back from a popup), typing, a paste or a drop. Leaving it empty brings back the mode's placeholder, unless
// the focus only went to its own context menu.
class AddressBox : public QLineEdit {
    Q_OBJECT
public:
    AddressBox(std::function<std::string()> inputMode, QWidget* parent);

    bool holdsPlaceholder() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void clearPlaceholder();

    std::function<std::string()> inputMode_;
};

// The placeholder text of an address kind ("单品", "列表", "店铺"); empty for no kind.
QString placeholderForMode(const std::string& gbkMode);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(app::Application& app, QtUiThread& ui);
    ~MainWindow() override;

    // The page switch for navigation items 1 to 7.
    void selectPage(int item);
    void requestExit();

    // The navigation set-up: binds the bar's choice to the page switch and adds the seven items.
    void setUpNavigation();
    void setUpTrayIcon();
    // Whether the desktop has a notification area; the desktop is asked unless a test says.
    void setTrayAvailable(bool available);
    // Shows, restores and activates the window: a tray click, a second start of the program.
    void restoreFromTray();
    // The settings page shows the copy options as loaded.
    void showSettings();
    void startMemoryTrim();

    // What ending the process means; tests replace it.
    void setExitAction(std::function<void()> action) { exitAction_ = std::move(action); }
    const std::function<void()>& exitAction() const { return exitAction_; }

    ItemListCommands& listCommands() const { return *listCommands_; }
    void browseSavePath();

    QStackedWidget* pageControl() const { return pageControl_; }
    SettingsPage* settingsPage() const { return settingsPage_; }
    // The controls that follow the run and the adding; a control added to a page joins here.
    EnabledControls& enabledControls() { return enabledControls_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildBanner(QWidget* central);
    QWidget* buildStartPage();
    QWidget* buildCollectPage();
    QWidget* buildHelpPage();
    void updateItemCount();
    // The one place that sets what can be used, from the run's buttons and whether an add or a crawl is going.
    void updateEnabledControls();
    void appendLog(const std::string& gbkText);
    void showCompletion(const shell::RunFigures& figures);
    void startRun();
    // After a failed import-file write: says so and offers to save the run's records elsewhere.
    void offerUnsavedRecords(const shell::RunFigures& figures);
    // A completed run leaves a fresh default path behind, so the next run does not overwrite this one's file.
    void renewDefaultSavePath();
    void updateProgress();
    bool trayAvailable() const;
    void openExternally(const QUrl& address, const QString& shown);
    void openLink(const QUrl& link);
    // Marks the current page's navigation item again without switching pages.
    void reselectCurrentNavItem();
    // Fetches the vendor's news and help pages off the UI thread; the views keep their local text on failure.
    void loadVendorPages();

    app::Application& app_;
    QtUiThread& ui_;
    std::function<void()> exitAction_;

    navbar::NavBar* navBar_ = nullptr;
    QLabel* modeBanner_ = nullptr;
    QLabel* modeDescription_ = nullptr;
    QStackedWidget* pageControl_ = nullptr;

    QLabel* addressLabel_ = nullptr;
    AddressBox* addressBox_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QTreeView* itemList_ = nullptr;
    ItemListModel* itemModel_ = nullptr;
    ItemListCommands* listCommands_ = nullptr;
    QLabel* itemCountLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QLineEdit* savePathBox_ = nullptr;
    QPlainTextEdit* logBox_ = nullptr;
    QTextBrowser* newsView_ = nullptr;
    QTextBrowser* helpView_ = nullptr;
    SettingsPage* settingsPage_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::optional<bool> trayAvailable_;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* pausedLabel_ = nullptr;
    QPointer<CompletionWindow> completion_;
    EnabledControls enabledControls_;
    // The crawler does not tell when it ends: while it runs, the window looks again now and then.
    QTimer* crawlWatch_ = nullptr;
    // The navigation item of the page shown (1 to 6).
    int currentNavItem_ = 1;
    std::vector<std::thread> pageFetches_;
};

} // namespace quillop::gui

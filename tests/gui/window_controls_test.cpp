// The window's controls as a seller meets them: what can be used while a run or a crawl goes on, what the list
// commands say, where the file dialogs open, the icon and the place of every window, the address box's undo and
// the shop button. Offscreen, against the sandbox.

#include "gui/artwork.h"
#include "gui/completion_window.h"
#include "gui/gbk_qt.h"
#include "gui/item_list_commands.h"
#include "gui/main_window.h"
#include "gui/single_instance.h"
#include "shell/settings.h"
#include "support/gbk.h"
#include "support/scoped_environment.h"
#include "support/window_fixture.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocalServer>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <thread>

// Readable failures: QString compared in an expectation prints as its text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace quillop;
using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

class WindowControlsTest : public WindowFixture {
protected:
    // The controls a run locks, by object name; the delete entry of the list menu is looked at separately.
    static constexpr const char* kLockedDuringARun[] = {"deleteButton", "clearButton",  "importButton",
                                                        "addButton",    "browseButton", "savePathBox"};

    QAction* menuAction(const char* text) {
        for (QAction* action : window->listCommands().menu()->actions()) {
            if (action->text() == q(text)) {
                return action;
            }
        }
        ADD_FAILURE() << text;
        return nullptr;
    }
    // Every control a run locks, with whether it is usable now.
    void expectUsable(bool usable) {
        for (const char* name : kLockedDuringARun) {
            EXPECT_EQ(child<QWidget>(name)->isEnabled(), usable) << name;
        }
        EXPECT_EQ(menuAction("删除选中宝贝")->isEnabled(), usable);
    }
    // The two ways a run stops going on.
    struct RunEnding {
        const char* name;
        std::function<void()> finish;
    };
    std::vector<RunEnding> runEndings() {
        return {{"the run ends",
                 [this] { ASSERT_TRUE(waitFor([&] { return child<QPushButton>("startButton")->isEnabled(); })); }},
                {"the run is stopped", [this] { click("stopButton"); }}};
    }
    void selectRow(int row) {
        auto* list = child<QTreeView>("itemList");
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// The workers read the list's rows and the save path as they go: a run locks them until it ends or is stopped,
// and every way of deleting a row with them.
TEST_F(WindowControlsTest, TheListAndTheSavePathAreLockedDuringARun) {
    startSandbox({"--latency-ms", "100"});
    startWindow();
    window->selectPage(2);
    for (const RunEnding& c : runEndings()) {
        SCOPED_TRACE(c.name);
        importItems(15);
        expectUsable(true);
        click("startButton");
        ASSERT_FALSE(child<QPushButton>("startButton")->isEnabled());
        expectUsable(false);
        EXPECT_TRUE(child<QPushButton>("exportButton")->isEnabled()) << "the export only reads the list";

        // The Delete key and the menu's entry delete nothing while the run goes on.
        selectRow(1);
        QTest::keyClick(child<QTreeView>("itemList"), Qt::Key_Delete);
        menuAction("删除选中宝贝")->trigger();
        EXPECT_EQ(app->items().count(), 15u);

        c.finish();
        expectUsable(true);
        app->runControl().waitForWorkers();
        QTest::keyClick(child<QTreeView>("itemList"), Qt::Key_Delete);
        EXPECT_EQ(app->items().count(), 14u);
    }
}

// The add button waits for the crawl an address starts, and for a run: a crawl that ends during a run leaves
// it locked until the run is over.
TEST_F(WindowControlsTest, TheAddButtonWaitsForTheCrawlAndForTheRun) {
    startSandbox({"--latency-ms", "100"});
    startWindow();
    auto* add = child<QPushButton>("addButton");
    for (const RunEnding& c : runEndings()) {
        SCOPED_TRACE(c.name);
        importItems(30);
        window->selectPage(4);
        child<QLineEdit>("addressBox")->setText(QString::fromStdString(sandbox->url("shop1", "/")));
        click("addButton");
        EXPECT_FALSE(add->isEnabled());
        ASSERT_TRUE(waitFor([&] { return app->crawler().running(); }));
        EXPECT_FALSE(add->isEnabled()) << "the crawl goes on after the add";

        click("startButton");
        app->crawler().waitForEnd();
        ASSERT_FALSE(child<QPushButton>("startButton")->isEnabled()) << "the run must outlast the crawl";
        QTest::qWait(400);
        EXPECT_FALSE(add->isEnabled()) << "the crawl's end does not free it during a run";

        c.finish();
        EXPECT_TRUE(add->isEnabled());
        app->runControl().waitForWorkers();
    }

    // Without a run the crawl's end frees it.
    child<QLineEdit>("addressBox")->setText(QString::fromStdString(sandbox->url("shop2", "/")));
    click("addButton");
    ASSERT_TRUE(waitFor([&] { return app->crawler().running(); }));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(waitFor([&] { return add->isEnabled(); }));
    EXPECT_FALSE(app->crawler().running());
}

TEST_F(WindowControlsTest, AFileWithoutRowsLeavesTheListAsItWas) {
    startSandbox();
    startWindow();
    importItems(3);
    const auto rows = app->items().rows();
    std::ofstream(dir.file("hello.txt")) << "hello world";
    fileAnswers.push_back(QString::fromStdString(dir.file("hello.txt")));
    messages.clear();
    click("importButton");
    EXPECT_EQ(app->items().rows(), rows);
    EXPECT_EQ(child<QLabel>("itemCountLabel")->text(), QStringLiteral("3"));
    EXPECT_EQ(messages, std::vector<QString>{q("提示|没有从文件中读到宝贝")});
}

// A failure is told with its file and a Chinese reason; a success keeps its own text.
TEST_F(WindowControlsTest, FailuresAreToldWithTheFileAndWhy) {
    startSandbox();
    startWindow();
    importItems(2);
    fs::create_directories(dir.file("folder.txt"));
    std::ofstream(dir.file("plain")) << "x";
    const std::string settings = shell::settingsFilePath(dir.file("run"));
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string path;
        const char* message; // before the path
        const char* reason;
    };
    const Case cases[] = {
        {"export into a missing folder", [&] { click("exportButton"); }, dir.file("missing/list.txt"),
         "提示|宝贝列表导出失败：", "文件夹不存在"},
        {"export over a folder", [&] { click("exportButton"); }, dir.file("folder.txt"), "提示|宝贝列表导出失败：",
         "同名的文件夹已经存在"},
        {"import of a missing file", [&] { click("importButton"); }, dir.file("missing.txt"), "提示|宝贝列表读取失败：",
         "文件不存在"},
        {"import of a folder", [&] { click("importButton"); }, dir.file("folder.txt"), "提示|宝贝列表读取失败：",
         "这是一个文件夹"},
        {"import below a plain file", [&] { click("importButton"); }, dir.file("plain/list.txt"),
         "提示|宝贝列表读取失败：", "路径中的文件夹是一个文件"},
        {"settings over a folder",
         [&] {
             fs::remove(settings);
             fs::create_directories(settings);
             click("saveSettingsButton");
         },
         settings, "提示|配置保存失败：", "同名的文件夹已经存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        fileAnswers.push_back(QString::fromStdString(c.path));
        c.act();
        EXPECT_EQ(messages, std::vector<QString>{q(c.message) + QString::fromStdString(c.path) + "\n" + q(c.reason)});
        EXPECT_EQ(app->items().count(), 2u);
        fileAnswers.clear();
    }

    // Once the way is clear, the same commands say their success as before.
    fs::remove_all(settings);
    messages.clear();
    click("saveSettingsButton");
    fileAnswers.push_back(QString::fromStdString(dir.file("list.txt")));
    click("exportButton");
    EXPECT_EQ(messages, (std::vector<QString>{q("提示|已经保存！"), q("信息：|宝贝列表已经成功导出！")}));
}

TEST_F(WindowControlsTest, TheMenusExportWritesTheListFile) {
    startSandbox();
    startWindow();
    importItems(3);
    messages.clear();
    QMenu* menu = window->listCommands().menu();
    EXPECT_EQ(menu->title(), q("列表菜单"));
    ASSERT_EQ(menu->actions().first()->text(), q("导出宝贝列表"));
    fileAnswers.push_back(QString::fromStdString(dir.file("exported.txt")));
    menu->actions().first()->trigger();
    EXPECT_EQ(readFile(dir.file("exported.txt")), app->items().exportText());
    EXPECT_EQ(messages, std::vector<QString>{q("信息：|宝贝列表已经成功导出！")});
}

// 导入 and 导出 open where the last list file was, else in the default folder; 浏览 opens where the save path
// points, and leaves the question about an existing file to the run's start.
TEST_F(WindowControlsTest, FileDialogsOpenWhereTheFilesAre) {
    startSandbox();
    startWindow();
    fs::create_directories(dir.file("lists"));
    fs::create_directories(dir.file("elsewhere"));
    auto* savePath = child<QLineEdit>("savePathBox");
    using Kind = gui::FileRequest::Kind;
    struct Case {
        const char* name;
        std::function<void()> act;
        Kind kind;
        std::string folder;
        bool askOverwrite;
    };
    const Case cases[] = {
        {"first import, cancelled", [&] { click("importButton"); }, Kind::Open, dir.file("run"), true},
        {"an import from another folder", [&] { importItems(2, dir.file("lists/mine.txt")); }, Kind::Open,
         dir.file("run"), true},
        {"export after an import", [&] { click("exportButton"); }, Kind::Save, dir.file("lists"), true},
        {"import after an import", [&] { click("importButton"); }, Kind::Open, dir.file("lists"), true},
        {"browse from the default path", [&] { click("browseButton"); }, Kind::Save, dir.file("run"), false},
        {"browse from a typed path",
         [&] {
             savePath->setText(QString::fromStdString(dir.file("elsewhere/typed.csv")));
             click("browseButton");
         },
         Kind::Save, dir.file("elsewhere"), false},
        {"browse from a path in a missing folder",
         [&] {
             savePath->setText(QString::fromStdString(dir.file("missing/typed.csv")));
             click("browseButton");
         },
         Kind::Save, dir.file("run"), false},
        {"browse from a relative path",
         [&] {
             savePath->setText(QStringLiteral("typed.csv"));
             click("browseButton");
         },
         Kind::Save, dir.file("run"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileRequests.clear();
        c.act();
        ASSERT_EQ(fileRequests.size(), 1u);
        EXPECT_EQ(fileRequests[0].kind, c.kind);
        EXPECT_EQ(fileRequests[0].folder, QString::fromStdString(c.folder));
        EXPECT_EQ(fileRequests[0].askOverwrite, c.askOverwrite);
    }
}

// Every window shows the program's icon, the messages and the start-up failure included; the completion window
// stays inside the part of the screen that panels leave free.
TEST_F(WindowControlsTest, EveryWindowCarriesTheIconAndTheCompletionWindowStaysOnTheScreen) {
    QApplication::setWindowIcon(QIcon());
    auto hasTheIcon = [](const QWidget& w) {
        const QImage shown = w.windowIcon().pixmap(32).toImage();
        return !shown.isNull() && shown == gui::applicationIcon().pixmap(32).toImage();
    };
    // Messages and dialogs reach the exec seam as real boxes.
    Dialogs::setMessageHandler({});
    std::vector<QString> boxes;
    Dialogs::setExecHandler([&](QDialog& dialog) {
        boxes.push_back(dialog.objectName());
        EXPECT_TRUE(hasTheIcon(dialog)) << dialog.objectName().toStdString();
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            messages.push_back(box->windowTitle() + "|" + box->text());
        }
        return int(QDialog::Rejected);
    });

    std::ofstream(dir.file("empty.xml")) << "";
    startSandbox({"--credentials-document", dir.file("empty.xml")});
    app = std::make_unique<app::Application>(ui, dir.file("run"));
    EXPECT_EQ(gui::startUp(*app, ui), nullptr);
    EXPECT_EQ(messages, std::vector<QString>{q("提示|预定信息 加载失败，请重新启动--")});
    app.reset();

    startSandbox();
    startWindow();
    EXPECT_TRUE(hasTheIcon(*window));
    window->selectPage(7);
    std::ofstream(dir.file("hello.txt")) << "hello";
    fileAnswers.push_back(QString::fromStdString(dir.file("hello.txt")));
    click("importButton");
    EXPECT_EQ(boxes, (std::vector<QString>{QStringLiteral("offerBox"), QStringLiteral("exitConfirmWindow"),
                                           QStringLiteral("messageBox")}));

    importItems(2);
    runToTheEnd();
    auto done = topLevel<gui::CompletionWindow>("completionWindow");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(hasTheIcon(*done[0]));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(done[0]->frameGeometry())) << "inside the screen's free part";
}

TEST(CompletionWindowPlacement, StaysInsideTheAvailableArea) {
    struct Case {
        const char* name;
        QRect available;
        QSize frame;
        QPoint expected;
    };
    const Case cases[] = {
        {"a panel at the bottom", QRect(0, 0, 1920, 1040), QSize(224, 250), QPoint(1686, 780)},
        {"a panel at the left and one at the top", QRect(64, 30, 1856, 1050), QSize(224, 250), QPoint(1686, 820)},
        {"a screen smaller than the window", QRect(10, 20, 200, 100), QSize(224, 250), QPoint(10, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = gui::bottomRightPlacement(c.available, c.frame);
        EXPECT_EQ(at, c.expected);
        if (c.available.width() >= c.frame.width() && c.available.height() >= c.frame.height()) {
            EXPECT_TRUE(c.available.contains(QRect(at, c.frame)));
        }
    }
}

// The placeholder is text the program put in, never something the user typed: an undo cannot bring it back.
TEST_F(WindowControlsTest, UndoNeverBringsThePlaceholderBack) {
    startSandbox();
    startWindow();
    auto* box = child<gui::AddressBox>("addressBox");
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"typed over the placeholder", [] {}},
        {"typed, then a page switch put the placeholder in",
         [&] {
             QTest::keyClicks(box, QStringLiteral("abc"));
             window->selectPage(2);
             window->selectPage(3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->selectPage(2);
        window->selectPage(4);
        box->setFocus();
        c.before();
        QTest::keyClicks(box, QStringLiteral("xy"));
        for (int undo = 0; undo < 4; ++undo) {
            QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_FALSE(box->holdsPlaceholder()) << undo;
        }
        EXPECT_EQ(box->text(), QString());
    }
}

TEST_F(WindowControlsTest, TheShopButtonIsWhollyVisibleAndSaysWhatItDoes) {
    startSandbox();
    startWindow();
    window->selectPage(2);
    auto* shop = child<QPushButton>("shopButton");
    QWidget* panel = shop->parentWidget();
    EXPECT_TRUE(panel->rect().contains(shop->geometry()));
    for (QWidget* sibling : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling != shop && sibling->isVisible()) {
            EXPECT_FALSE(sibling->geometry().intersects(shop->geometry())) << sibling->objectName().toStdString();
        }
    }
    EXPECT_FALSE(shop->text().isEmpty());
    EXPECT_FALSE(shop->toolTip().isEmpty());
    // Its caption runs down, one character a line, and fits.
    const QFontMetrics metrics(shop->font());
    for (const QString& line : shop->text().split('\n')) {
        EXPECT_LE(metrics.horizontalAdvance(line), shop->width()) << line.toStdString();
    }
    EXPECT_LE(metrics.lineSpacing() * shop->text().split('\n').size(), shop->height());
    click("shopButton");
    EXPECT_EQ(child<QLineEdit>("addressBox")->text(), gui::toQt(app->shared().hosts.shopAddress));
}

} // namespace

// A start that finds another start holding the lock (one slow to hand over) waits for it rather than going on
// without it, where both could end up listening.
TEST(SingleInstanceLock, IsWaitedForBeyondOneTry) {
    guiApplication();
    TempDir dir;
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", dir.path());
    fs::permissions(dir.path(), fs::perms::owner_all);
    fs::create_directories(dir.file("run"));
    const QString server = gui::SingleInstance::serverPath(dir.file("run"));
    ASSERT_EQ(QFileInfo(server).absolutePath(), QString::fromStdString(dir.path()));

    QLockFile held(server + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));
    constexpr auto kHeld = std::chrono::milliseconds(5000);
    std::thread release([&] {
        std::this_thread::sleep_for(kHeld);
        held.unlock();
    });
    gui::SingleInstance instance(dir.file("run"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(instance.claim());
    EXPECT_GE(std::chrono::steady_clock::now() - started, kHeld - std::chrono::milliseconds(100));
    release.join();
    EXPECT_TRUE(QFileInfo::exists(server)) << "listening";
    // The exit ends the process without destructors: the socket must not outlive it.
    instance.release();
    EXPECT_FALSE(QFileInfo::exists(server));
    QLocalServer::removeServer(server);
}

// The window as a seller uses it on a desktop: tray and close box, the address box's placeholder, exit, failed
// import-file writes, default paths, the completion window, links, keyboard, number boxes, progress, Qt's own
// Chinese texts and one program per run directory. Offscreen, against the sandbox.

#include "gui/completion_window.h"
#include "gui/dialogs.h"
#include "gui/gbk_qt.h"
#include "gui/item_list_commands.h"
#include "gui/main_window.h"
#include "gui/qt_translation.h"
#include "gui/qt_ui_thread.h"
#include "gui/single_instance.h"
#include "gui/start_up.h"
#include "navbar/nav_bar.h"
#include "services/file_io.h"
#include "support/child_process.h"
#include "support/fixed_clock.h"
#include "support/gbk.h"
#include "support/gui_application.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeView>
#include <QUrl>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

// Readable failures: QString compared in an expectation prints as its text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace quillop;
using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

// Narrowed to int so that the result compares with plain int counts without a sign warning.
int countOf(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

// Sandbox, window and recorded dialogs come from WindowFixture. Tests read what was asked from
// execs, questions, messages and opened, and steer the replies through execAnswer, questionAnswer,
// fileAnswers and desktopHasProgram.
class DesktopWindowTest : public WindowFixture {
protected:
    // Looks among the top-level windows by type and object name, since a completion window is not
    // looked up as a child of the main window.
    std::vector<gui::CompletionWindow*> completionWindows() {
        return topLevel<gui::CompletionWindow>("completionWindow");
    }
};

TEST_F(DesktopWindowTest, TheCloseBoxHidesToATrayWhoseClickBringsTheWindowBack) {
    startSandbox();
    startWindow();
    // Offscreen has no tray: the close box asks whether to end, and "取 消" keeps the window.
    window->close();
    // Comparing the whole list also proves that the question came only once.
    ASSERT_EQ(execs, std::vector<QString>{QStringLiteral("exitConfirmWindow")});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(exits, 0);
    // From here the same question is accepted, so the second close counts one exit.
    execAnswer = QDialog::Accepted;
    window->close();
    EXPECT_EQ(exits, 1);

    // Cleared so that the empty check at the end covers just the part with a tray, where closing
    // must not ask.
    execs.clear();
    // Switches the tray behaviour on by hand, and the icon's signal is then emitted directly in
    // place of a real click.
    window->setTrayAvailable(true);
    auto* tray = window->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"));
    ASSERT_NE(tray, nullptr);
    // A double click can arrive as Trigger followed by DoubleClick, so each reason must show the
    // window and neither may toggle it.
    const QSystemTrayIcon::ActivationReason reasons[] = {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick};
    for (auto reason : reasons) {
        window->close();
        EXPECT_FALSE(window->isVisible()) << reason;
        emit tray->activated(reason);
        EXPECT_TRUE(window->isVisible()) << reason;
        // A click on the tray never hides a shown window.
        emit tray->activated(reason);
        EXPECT_TRUE(window->isVisible()) << reason;
    }
    // A minimized window is not a hidden one, so it needs its own check: the click has to restore
    // it too.
    window->showMinimized();
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(execs.empty());
}

TEST_F(DesktopWindowTest, PastedAndTypedTextNeverMixesWithThePlaceholder) {
    startSandbox();
    startWindow();
    auto* box = child<gui::AddressBox>("addressBox");
    const QString address = QStringLiteral("http://shop1.localhost/");
    // Opens the box's own menu through a synthetic event and triggers the paste entry. The menu
    // must open without blocking, or sendEvent would not return to look for it.
    auto pasteFromContextMenu = [&](QContextMenuEvent::Reason reason) {
        QContextMenuEvent event(reason, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(box, &event);
        QMenu* menu = nullptr;
        // A popup menu is a top-level widget. Visibility is checked as well, because a closed menu
        // from an earlier case may still exist.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("addressBoxMenu") && w->isVisible()) {
                menu = static_cast<QMenu*>(w);
            }
        }
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            // Compared through Qt's own translation and by its beginning, because the entry may
            // carry a shortcut after the label.
            if (action->text().startsWith(QLineEdit::tr("&Paste"))) {
                action->trigger();
            }
        }
        menu->close();
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    // Each way of entering text starts from a placeholder and must end with exactly the address. A
    // leftover placeholder would appear before or after it.
    const Case cases[] = {
        {"right click, the menu takes the focus, 粘贴",
         [&] {
             QTest::mouseClick(box, Qt::RightButton);
             // The offscreen platform may not move the focus as a desktop does, so the loss to the
             // popup is sent explicitly.
             QFocusEvent toMenu(QEvent::FocusOut, Qt::PopupFocusReason);
             QApplication::sendEvent(box, &toMenu);
             EXPECT_EQ(box->text(), QString()) << "losing the focus to its own menu is no leaving";
             pasteFromContextMenu(QContextMenuEvent::Mouse);
         }},
        {"menu key on the placeholder, 粘贴", [&] { pasteFromContextMenu(QContextMenuEvent::Keyboard); }},
        {"Ctrl+V", [&] { QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier); }},
        {"typing", [&] { QTest::keyClicks(box, address); }},
    };
    // Set once for the paste cases. The typing case sends the same address key by key.
    QApplication::clipboard()->setText(address);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A page switch while the box has the focus puts the new mode's placeholder into the focused box.
        window->selectPage(2);
        window->selectPage(4);
        // Fatal, since a case that starts without the placeholder would prove nothing.
        ASSERT_EQ(box->text(), q("请输入店铺地址"));
        c.act();
        EXPECT_EQ(box->text(), address);
    }

    // The focus coming in empties a placeholder, coming back from a popup does not.
    box->setText(q("请输入列表地址"));
    QFocusEvent backFromPopup(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(box, &backFromPopup);
    EXPECT_EQ(box->text(), q("请输入列表地址"));
    QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(box, &tabbedIn);
    EXPECT_EQ(box->text(), QString());
    QFocusEvent tabbedOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &tabbedOut);
    EXPECT_EQ(box->text(), q("请输入店铺地址"));
}

TEST_F(DesktopWindowTest, QtsOwnTextsAreChinese) {
    startSandbox();
    startWindow();
    EXPECT_TRUE(gui::installQtTranslation());
    // createStandardContextMenu hands the menu to the caller, so it is owned here.
    std::unique_ptr<QMenu> menu(child<QLineEdit>("addressBox")->createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    const QString first = menu->actions().first()->text();
    EXPECT_NE(first, QStringLiteral("&Undo"));
    // Looks for the bare word, because the entry's text can also hold a shortcut that would make
    // an exact comparison pass untranslated.
    EXPECT_FALSE(first.contains(QStringLiteral("Undo"))) << first.toStdString();
}

TEST_F(DesktopWindowTest, ExitSystemCanBeChosenAgainAfterCancel) {
    startSandbox();
    startWindow();
    // Found by type alone, without an object name.
    auto* bar = window->findChild<navbar::NavBar*>();
    ASSERT_NE(bar, nullptr);
    auto clickItem = [&](int n) {
        // Clicks the middle of the item's drawn rectangle, so the bar's own hit test takes part.
        const QRectF r = bar->itemRectangle(n);
        QTest::mouseClick(bar, Qt::LeftButton, {}, r.center().toPoint());
    };
    clickItem(3);
    ASSERT_EQ(bar->selectedItem(), 3);
    // The exit question is cancelled both times. If item 7 stayed selected after the first cancel,
    // the second click would be no change of selection and might not ask.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        clickItem(7);
        ASSERT_EQ(execs.size(), static_cast<std::size_t>(attempt));
        EXPECT_EQ(execs.back(), QStringLiteral("exitConfirmWindow"));
        EXPECT_EQ(bar->selectedItem(), 3);
        EXPECT_TRUE(bar->IsSelected(3));
        EXPECT_FALSE(bar->IsSelected(7));
        // Page index 1 belongs to item 3: selection and page must agree after the cancel.
        EXPECT_EQ(window->pageControl()->currentIndex(), 1);
    }
    EXPECT_EQ(exits, 0);
    // Marking the page again is no page switch: the address the user typed stays.
    child<QLineEdit>("addressBox")->setText(QStringLiteral("typed"));
    clickItem(7);
    EXPECT_EQ(child<QLineEdit>("addressBox")->text(), QStringLiteral("typed"));
}

TEST_F(DesktopWindowTest, AFailedImportFileWriteIsSaidAndTheRecordsCanBeSavedElsewhere) {
    startSandbox();
    startWindow();
    window->selectPage(2);
    importItems(5);
    // The folder run/missing does not exist, which is what makes the write fail.
    const std::string unwritable = dir.file("run/missing/items.csv");
    const std::string elsewhere = dir.file("run/elsewhere.csv");
    const QString failure = q("提示|导入文件写入失败：") + QString::fromStdString(unwritable) + q("\n文件夹不存在");
    struct Case {
        const char* name;
        std::string answer; // the save dialog's answer after the message
        bool folderMadeMeanwhile;
        // When set, the folder is created while the failure message is shown, before the save
        // dialog's answer is used.
        int messageCount;
        std::string savedAt;
    };
    // The order matters: the last case leaves run/missing in place and its message handler set, so
    // a case after it would no longer fail to write.
    const Case cases[] = {
        {"declined", "", false, 1, ""},
        {"saved elsewhere", elsewhere, false, 1, elsewhere},
        {"the same path again: said once more, then given up", unwritable, false, 2, ""},
        // The user made the missing folder from the save dialog.
        {"the same path once its folder is made", unwritable, true, 1, unwritable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // Removed so that its existence afterwards tells about this case and not an earlier one.
        fs::remove(elsewhere);
        // The path is given without an ending, and the box then shows it with .csv added.
        browseTo(dir.file("run/missing/items"));
        ASSERT_EQ(child<QLineEdit>("savePathBox")->text(), QString::fromStdString(unwritable));
        // An empty answer means the save dialog was cancelled. It is queued after browseTo, so it
        // is there for the dialog that follows the failure.
        fileAnswers.push_back(QString::fromStdString(c.answer));
        if (c.folderMadeMeanwhile) {
            // Replaces the recording handler, so it has to record the message itself as well.
            Dialogs::setMessageHandler([this, &dir = dir](const QString& title, const QString& text) {
                messages.push_back(title + "|" + text);
                fs::create_directories(dir.file("run/missing"));
            });
        }
        // The log grows over all cases. Cutting off its earlier length leaves the text of this
        // run.
        const QString before = logText();
        runToTheEnd();
        const QString log = logText().mid(before.size());
        EXPECT_TRUE(log.contains(q("正在写文件...\n 文件写失败！") + QString::fromStdString(unwritable) + "\n"))
            << log.toStdString();
        EXPECT_FALSE(log.contains(q("文件写成功"))) << log.toStdString();
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(c.messageCount));
        for (const QString& message : messages) {
            EXPECT_EQ(message, failure);
        }
        // Holds for the given-up cases too: records that were declined are dropped, not kept for
        // later.
        EXPECT_FALSE(app->runControl().hasUnsavedRecords());
        auto windows = completionWindows();
        ASSERT_EQ(windows.size(), 1u);
        // The five items count as downloaded whether or not the import file could be written.
        EXPECT_EQ(windows[0]->findChild<QLabel*>("succeededLabel")->text(), q("成功下载： 5"));
        auto* fileLabel = windows[0]->findChild<QLabel*>("importFileLabel");
        // Both paths are checked in each case, so a file written to the wrong one is noticed.
        EXPECT_EQ(fs::exists(elsewhere), c.savedAt == elsewhere);
        EXPECT_EQ(fs::exists(unwritable), c.savedAt == unwritable);
        if (!c.savedAt.empty()) {
            // The header's three lines and the five records.
            const std::string saved = readFile(c.savedAt);
            EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 3 + 5);
            EXPECT_EQ(fileLabel->toolTip(), QString::fromStdString(c.savedAt));
            EXPECT_TRUE(windows[0]->findChild<QPushButton*>("openFolderButton")->isEnabled());
        } else {
            // Without a saved file there is no folder to open.
            EXPECT_FALSE(windows[0]->findChild<QPushButton*>("openFolderButton")->isEnabled());
        }
    }
}

TEST_F(DesktopWindowTest, EachRunGetsItsOwnDefaultFileAndAChosenFileIsOverwrittenOnlyWhenAgreed) {
    // A fixed clock puts both runs into the same second: the second takes the next free one.
    FixedClock clock(2013, 7, 9, 12, 0, 0);
    startSandbox();
    startWindow();
    importItems(2);
    auto* pathBox = child<QLineEdit>("savePathBox");
    const std::string first = dir.file("run/csv1373342400.csv");
    ASSERT_EQ(pathBox->text(), QString::fromStdString(first));
    runToTheEnd();
    const std::string second = dir.file("run/csv1373342401.csv");
    // The box already offers the next run's name when the first run has ended.
    EXPECT_EQ(pathBox->text(), QString::fromStdString(second));
    // The picture folder shares the import file's base name, so both have to move on together.
    EXPECT_EQ(app->shared().output.pictureFolder, dir.file("run/csv1373342401"));
    // Kept to prove that the second run leaves the first run's file untouched.
    const std::string firstFile = readFile(first);
    runToTheEnd();
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(readFile(first), firstFile);
    EXPECT_TRUE(fs::is_directory(dir.file("run/csv1373342401")));
    // Default names avoid existing files, so two runs must not have led to a single overwrite
    // question.
    EXPECT_TRUE(questions.empty());

    // A chosen path stays after a run; an existing file there is replaced only after 是.
    const std::string chosen = dir.file("run/chosen.csv");
    browseTo(dir.file("run/chosen"));
    // Stands in the way of the chosen path. The short content is easy to tell from a real import
    // file.
    std::ofstream(chosen) << "old\r\nbytes";
    const QString logBefore = logText();
    // A plain click, not runToTheEnd: the question is declined, so no run starts whose end could
    // be waited for.
    click("startButton");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], q("提示|文件已存在，是否覆盖？\n") + QString::fromStdString(chosen));
    EXPECT_TRUE(child<QPushButton>("startButton")->isEnabled());
    // Lets the event loop turn for a while, so that a run started by mistake would show in the log
    // or the file.
    QTest::qWait(200);
    EXPECT_EQ(logText(), logBefore);
    EXPECT_EQ(readFile(chosen), "old\r\nbytes");
    questionAnswer = true;
    runToTheEnd();
    // One question was declined and one accepted, two in all. The path was not remembered as
    // agreed.
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_NE(readFile(chosen), "old\r\nbytes");
    EXPECT_EQ(pathBox->text(), QString::fromStdString(chosen));
}

TEST_F(DesktopWindowTest, OneCompletionWindowShowsWhereTheFileWent) {
    startSandbox();
    startWindow();
    importItems(2);
    std::string lastPath;
    for (int run = 0; run < 3; ++run) {
        // Read before the run, because the box moves on to the next default name when the run
        // ends.
        lastPath = child<QLineEdit>("savePathBox")->text().toStdString();
        runToTheEnd();
    }
    auto windows = completionWindows();
    ASSERT_EQ(windows.size(), 1u);
    int named = 0;
    // Counts by name with no regard to visibility, so a replaced window that was merely hidden
    // would make it 2.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        named += w->objectName() == QLatin1String("completionWindow") ? 1 : 0;
    }
    EXPECT_EQ(named, 1) << "the replaced windows are gone, not only hidden";
    auto* fileLabel = windows[0]->findChild<QLabel*>("importFileLabel");
    EXPECT_EQ(fileLabel->toolTip(), QString::fromStdString(lastPath));
    // The shown text has to fit the label's width, while the tool tip above carries the full path.
    EXPECT_LE(fileLabel->fontMetrics().horizontalAdvance(fileLabel->text()), fileLabel->width());
    QTest::mouseClick(windows[0]->findChild<QPushButton*>("openFolderButton"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // The button opens the folder that holds the file, not the file.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.file("run"))));
}

TEST_F(DesktopWindowTest, LinksAndOpenActionsGoToTheDesktopOrSaySoWhenItCannot) {
    startSandbox();
    startWindow();
    auto* news = child<QTextBrowser>("newsView");
    const QString page = QStringLiteral("<p>before <a href=\"http://item.localhost/item.htm?id=7\">link</a> after</p>"
                                        "<p><a href=\"file:///etc/passwd\">local</a></p>");
    // A link in a text browser is no widget of its own, so its place is worked out from the
    // document and a real click is sent there.
    auto clickLink = [&](const QString& linkText) {
        // Set afresh for each click, so the second link does not depend on what the first click
        // did to the view.
        news->setHtml(page);
        for (QTextBlock block = news->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor() && it.fragment().text() == linkText) {
                    QTextCursor cursor(news->document());
                    // One past the start puts the cursor after the link's first character, inside
                    // the link and not on its edge.
                    cursor.setPosition(it.fragment().position() + 1);
                    const QPoint at = news->cursorRect(cursor).center();
                    // Goes to the viewport because cursorRect gives viewport coordinates.
                    QTest::mouseClick(news->viewport(), Qt::LeftButton, {}, at);
                }
            }
        }
    };
    clickLink(QStringLiteral("link"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://item.localhost/item.htm?id=7")));
    // The page is still there, so the link was handed to the desktop and not loaded into the view.
    EXPECT_TRUE(news->toPlainText().contains(QStringLiteral("before link after")));
    clickLink(QStringLiteral("local"));
    // The file link must add nothing, so the count stays at the one from the web link.
    EXPECT_EQ(opened.size(), 1u) << "only plain web addresses are handed on";

    // A desktop without a program for it: a message instead of silence.
    desktopHasProgram = false;
    click("manualButton");
    ASSERT_EQ(messages.size(), 1u);
    const QString help = gui::toQt(app->shared().hosts.helpPage);
    // The attempt is recorded even when it fails, so both the address tried and the message can be
    // checked.
    EXPECT_EQ(opened.back(), QUrl(help));
    EXPECT_EQ(messages[0], q("提示|没有找到可以打开它的程序\n") + help);
    importItems(1);
    // Drops the manual's message and any from the import, so exactly one can be expected below.
    messages.clear();
    auto* list = child<QTreeView>("itemList");
    // The command works on the selected rows, so the first row is selected whole.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->listCommands().openItemPage();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], q("提示|没有找到可以打开它的程序\n") + gui::toQt(app->items().row(0).address));
}

TEST_F(DesktopWindowTest, EnterAddsTheAddressAndDeleteRemovesTheSelectedRows) {
    startSandbox();
    startWindow();
    const std::string catalog = readFile(dir.file("catalog.txt"));
    const std::string first = catalog.substr(0, catalog.find("\r\n"));
    window->selectPage(2);
    auto* box = child<QLineEdit>("addressBox");
    box->setText(QString::fromStdString(first.substr(first.rfind("||") + 2)));
    QTest::keyClick(box, Qt::Key_Return);
    // Waits for both signs: the row has arrived and the button is free again, so the import does
    // not meet an unfinished addition.
    ASSERT_TRUE(waitFor([&] { return app->items().count() == 1 && child<QPushButton>("addButton")->isEnabled(); }));

    importItems(3);
    auto* list = child<QTreeView>("itemList");
    // The name is kept before the deletion, since row 1 is a different item afterwards.
    const std::string second = app->items().row(1).name;
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_Delete);
    // Three rows less the deleted one. The label is checked here, the list itself at the end.
    EXPECT_EQ(child<QLabel>("itemCountLabel")->text(), QStringLiteral("2"));
    EXPECT_NE(app->items().row(0).name, second);
    EXPECT_NE(app->items().row(1).name, second);
    // Without a selection the key changes nothing.
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(app->items().count(), 2u);
}

TEST_F(DesktopWindowTest, NumberBoxesTakeOnlyNumbersButShowWhatTheFileHolds) {
    startSandbox();
    // Written before the window starts, since the boxes take their first contents from it. Each
    // value breaks or strains what may be typed.
    std::ofstream(dir.file("run/options/options.ini")) << "[PR_INFO]\r\nprice=abc\r\nprice_num=9\r\nnum=1e3\r\n";
    startWindow();
    // What the file holds is shown as it is.
    EXPECT_EQ(child<QLineEdit>("pricePercent")->text(), QStringLiteral("abc"));
    EXPECT_EQ(child<QLineEdit>("priceDecimals")->text(), QStringLiteral("9"));
    EXPECT_EQ(child<QLineEdit>("stockValue")->text(), QStringLiteral("1e3"));
    struct Case {
        const char* box;
        const char* typed;
        const char* shown;
    };
    // Refused keys are dropped one by one and typing goes on: in "abc-5.5.1" the letters, the
    // minus and the second point are lost, giving "5.51". priceDecimals takes one digit, so "34"
    // stays "3". stockValue takes no point, so "1x2.5" becomes "125".
    const Case cases[] = {
        {"pricePercent", "abc-5.5.1", "5.51"}, {"pricePercent", "120", "120"}, {"priceDecimals", "a7-3", "3"},
        {"priceDecimals", "34", "3"},          {"priceDecimals", "0", "0"},    {"stockValue", "1x2.5", "125"},
    };
    for (const auto& c : cases) {
        auto* box = child<QLineEdit>(c.box);
        // The box may still hold the file's value or an earlier case's text, which would mix with
        // the keys.
        box->clear();
        QTest::keyClicks(box, QString::fromLatin1(c.typed));
        EXPECT_EQ(box->text(), QString::fromLatin1(c.shown)) << c.box << " " << c.typed;
    }
    auto* percent = child<QLineEdit>("pricePercent");
    percent->clear();
    QTest::keyClicks(percent, QStringLiteral("abc"));
    EXPECT_EQ(percent->text(), QString());
    // Emptying the box also reaches the options. A box that refused all keys stores an empty text,
    // not the old value.
    EXPECT_EQ(app->shared().options.pricePercent, "");
}

TEST_F(DesktopWindowTest, TheStatusBarShowsARunsProgress) {
    // The delay keeps the five items from ending before the pause and the progress have been
    // looked at.
    startSandbox({"--latency-ms", "150"});
    startWindow();
    importItems(5);
    auto* bar = child<QProgressBar>("runProgressBar");
    auto* count = child<QLabel>("runProgressLabel");
    auto* paused = child<QLabel>("runPausedLabel");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(paused->isVisible());
    // Each change of the progress is seen with the log as it is then.
    struct Seen {
        int doneLines;
        QString bar;
        QString count;
    };
    std::vector<Seen> seen;
    // Refers to locals of this test, so the run has to end before the test does. Waiting for
    // startButton below sees to that.
    app->runControl().subscribeProgress([&] {
        seen.push_back({countOf(logText(), q(" 个宝贝 下载完成！\n")), bar->text(), count->text()});
    });

    click("startButton");
    EXPECT_TRUE(bar->isVisible());
    // The bar is shown with its full total at once, before any item has finished.
    EXPECT_EQ(bar->text(), QStringLiteral("0/5"));
    click("pauseButton");
    EXPECT_TRUE(paused->isVisible());
    EXPECT_EQ(paused->text(), q("已暂停"));
    EXPECT_TRUE(bar->isVisible());
    // The same button pauses and resumes, so the second press has to take the mark away.
    click("pauseButton");
    EXPECT_FALSE(paused->isVisible());
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>("startButton")->isEnabled(); }));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(count->isVisible());

    // Three finished lines must go with 3/5: a display that is updated before or after the log
    // would read 2/5 or 4/5. The flag keeps the check from passing when no such moment was seen.
    bool sawThird = false;
    for (const auto& s : seen) {
        if (s.doneLines == 3) {
            sawThird = true;
            EXPECT_EQ(s.bar, QStringLiteral("3/5"));
            EXPECT_EQ(s.count, QStringLiteral("3/5"));
        }
    }
    EXPECT_TRUE(sawThird);
}

// Starts whose TMPDIR differs (a terminal and a desktop launcher) still find each other: the socket is in the
// user's runtime folder, or in the run directory when there is none.
TEST_F(DesktopWindowTest, ASecondStartOnTheSameRunDirectoryHandsOverAndEnds) {
    startSandbox();
    const std::string program = std::string(QUILLOP_BINARY_DIR) + "/src/quillop";
    ASSERT_TRUE(fs::exists(program));
    // Inherited by each program started below, so none needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A second run directory with the same hosts, so that the two programs differ in nothing but
    // their directory.
    fs::create_directories(dir.file("other/options"));
    fs::copy_file(dir.file("run/options/hosts.ini"), dir.file("other/options/hosts.ini"));
    for (const char* folder : {"runtime", "tmpA", "tmpB"}) {
        fs::create_directories(dir.file(folder));
        // Leaves access to the owner alone, as a user's runtime folder requires.
        fs::permissions(dir.file(folder), fs::perms::owner_all);
    }
    struct Case {
        const char* name;
        std::string runtimeFolder; // empty: no XDG_RUNTIME_DIR
        std::string socketFolder;
    };
    const Case cases[] = {
        {"runtime folder", dir.file("runtime"), dir.file("runtime")},
        {"no runtime folder", "", dir.file("run")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so one case's variables do not reach the next.
        ScopedEnvironment environment;
        if (c.runtimeFolder.empty()) {
            environment.unset("XDG_RUNTIME_DIR");
        } else {
            environment.set("XDG_RUNTIME_DIR", c.runtimeFolder);
        }
        // Asked after XDG_RUNTIME_DIR is set, because the path depends on it. This process and the
        // children must see the same value to agree on the socket.
        const QString socket = gui::SingleInstance::serverPath(dir.file("run"));
        EXPECT_EQ(QFileInfo(socket).absolutePath(), QString::fromStdString(c.socketFolder));

        // Set before the start, since a child takes over the environment it is started with.
        environment.set("TMPDIR", dir.file("tmpA"));
        ChildProcess first(program, {"--run-dir", dir.file("run")});
        // The socket's file shows that the first program is ready. A second start before that
        // could find nobody to hand over to.
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 30000));

        environment.set("TMPDIR", dir.file("tmpB"));
        // Runs to its end, at most 60 seconds: a second start must finish by itself with code 0
        // and say that it handed over.
        const ProcessResult second = runProcess(program, {"--run-dir", dir.file("run")}, std::chrono::seconds(60));
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_NE(second.err.find("its window was brought to the front"), std::string::npos) << second.err;

        // Another run directory is another program.
        ChildProcess other(program, {"--run-dir", dir.file("other")});
        const QString otherSocket = gui::SingleInstance::serverPath(dir.file("other"));
        // Without different sockets, the other directory's start would end like the second one.
        EXPECT_NE(otherSocket, socket);
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(otherSocket); }, 30000));
        // Both are told to end before either is waited for, so they shut down side by side.
        first.signal(SIGTERM);
        other.signal(SIGTERM);
        first.wait();
        other.wait();
        // A socket file left behind would make a later wait for its existence pass before any
        // program listens.
        QLocalServer::removeServer(socket);
        QLocalServer::removeServer(otherSocket);
    }
    // Nothing of ours in either temporary folder (Qt keeps a folder of its own there).
    for (const char* folder : {"tmpA", "tmpB"}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir.file(folder))) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("quillop-")) << entry.path();
        }
    }
}

} // namespace

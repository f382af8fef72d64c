// The window under the offscreen platform, started against the sandbox and driven through its buttons.

#include "gui/completion_window.h"
#include "gui/dialogs.h"
#include "gui/item_list_commands.h"
#include "gui/main_window.h"
#include "gui/qt_ui_thread.h"
#include "gui/settings_page.h"
#include "gui/start_up.h"
#include "services/file_io.h"
#include "support/child_process.h"
#include "support/gbk.h"
#include "support/gui_application.h"
#include "support/raw_http_server.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"
#include "support/zip_reader.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillop;
using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

using MainWindowTest = WindowFixture;

// As in the tests below, the sandbox comes up before the window, because the start itself loads
// the credentials from it. The handlers of the fixture collect dialog texts in messages, so an
// empty list means the start had nothing to report.
TEST_F(MainWindowTest, StartUpReachesTheMainWindow) {
    startSandbox();
    startWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), q("Quillop V3.04"));
    EXPECT_EQ(child<QLabel>("versionLabel")->text(), q("版本号：V3.0.4"));
    EXPECT_EQ(window->pageControl()->currentIndex(), 0);
    const QString savePath = child<QLineEdit>("savePathBox")->text();
    EXPECT_TRUE(savePath.startsWith(QString::fromStdString(dir.file("run/csv")))) << savePath.toStdString();
    EXPECT_EQ(app->shared().credentials.size(), 3u);
    EXPECT_TRUE(messages.empty());
}

// The application is built by hand here, since startUp is expected to return null and there is no
// window to drive. The sandbox serves an empty credentials document, which must end the start with
// exactly one message.
TEST_F(MainWindowTest, StartUpWithoutCredentialsEndsWithItsMessage) {
    std::ofstream(dir.file("empty.xml")) << "";
    startSandbox({"--credentials-document", dir.file("empty.xml")});
    app = std::make_unique<app::Application>(ui, dir.file("run"));
    EXPECT_EQ(gui::startUp(*app, ui), nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], q("提示|预定信息 加载失败，请重新启动--"));
}

// The fetches may finish after the window is up, so the test waits for a phrase of each served
// page instead of looking at once. The page text so far is printed when the wait runs out.
TEST_F(MainWindowTest, VendorPagesReplaceTheLocalPagesWhenTheyArrive) {
    startSandbox();
    startWindow();
    auto* news = child<QTextBrowser>("newsView");
    auto* help = child<QTextBrowser>("helpView");
    EXPECT_TRUE(waitFor([&] { return news->toPlainText().contains(q("新版本发布")); }))
        << news->toPlainText().toStdString();
    EXPECT_TRUE(waitFor([&] { return help->toPlainText().contains(q("点击“添加到列表”")); }))
        << help->toPlainText().toStdString();
}

TEST_F(MainWindowTest, UnreachableVendorPagesLeaveTheLocalPages) {
    startSandbox();
    // Nothing listens on this port, so the connection is refused instead of hanging until a
    // timeout.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(quillop::testing::unusedLoopbackPort());
    // Written after the sandbox is up, because its settings are appended, and before the window
    // starts, because the start reads the file. Just the two page addresses lead nowhere; the
    // sandbox's settings follow them so that the start can still succeed.
    std::ofstream(dir.file("run/options/hosts.ini"))
        << "[PAGES]\r\nnewsPage=" << nowhere << "/news.htm\r\nhelpPage=" << nowhere << "/help.htm\r\n"
        << sandbox->hostSettings();
    startWindow();
    // Let the refused fetches come back before looking.
    QTest::qWait(300);
    // That a page was not replaced can't be waited for as an event, hence the fixed pause before
    // these checks.
    EXPECT_TRUE(child<QTextBrowser>("newsView")->toPlainText().contains(q("本机保存的说明")));
    const QString help = child<QTextBrowser>("helpView")->toPlainText();
    EXPECT_TRUE(help.contains(q("本机保存的帮助"))) << help.toStdString();
    EXPECT_TRUE(help.contains(q("生成淘宝助理 4.X 或 5.X 的数据"))) << help.toStdString();
}

// Walks through the page switches in a fixed order. The order matters: a page without an input
// mode of its own keeps the label and mode of the step before it.
TEST_F(MainWindowTest, PageSwitchAndAddressPlaceholders) {
    startSandbox();
    startWindow();
    auto* box = child<QLineEdit>("addressBox");
    auto* label = child<QLabel>("addressLabel");
    auto* description = child<QLabel>("modeDescription");
    // item is the argument of selectPage, page the resulting tab index; the two differ, since
    // items 2, 3 and 4 share page 1. The other three are the texts expected after the switch.
    struct Step {
        int item;
        int page;
        const char* label;
        const char* box;
        const char* mode;
    };
    // Typing "typed" before each step shows which switches replace the box and which leave it.
    const Step steps[] = {
        {2, 1, "宝贝地址：", "请输入宝贝地址", "单品"}, {3, 1, "列表地址：", "请输入列表地址", "列表"},
        {5, 2, "列表地址：", "typed", "列表"},          {3, 1, "列表地址：", "typed", "列表"},
        {4, 1, "店铺地址：", "请输入店铺地址", "店铺"}, {6, 3, "店铺地址：", "typed", "店铺"},
        {1, 0, "店铺地址：", "typed", "店铺"},
    };
    for (const auto& s : steps) {
        // The box is replaced when the mode changes, not on each switch. Going from item 2 to 3
        // changes 单品 to 列表 and brings the list placeholder; going from 5 back to 3 stays in 列表, so
        // "typed" survives.
        box->setText(QStringLiteral("typed"));
        window->selectPage(s.item);
        EXPECT_EQ(window->pageControl()->currentIndex(), s.page) << s.item;
        EXPECT_EQ(label->text(), q(s.label)) << s.item;
        EXPECT_EQ(box->text(), q(s.box)) << s.item;
        EXPECT_EQ(u(app->shared().inputMode), s.mode) << s.item;
    }
    window->selectPage(5);
    EXPECT_EQ(description->text(), q("可以对采集的一些信息进行设置"));

    // A press on any placeholder empties the box; leaving it empty brings back the mode's placeholder.
    window->selectPage(2);
    // The shop placeholder is put in while the mode is 单品, to show that a press recognises the
    // placeholder of another mode too.
    box->setText(q("请输入店铺地址"));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(box->text(), QString());
    // The event is sent directly, so the check doesn't depend on which widget the platform gives
    // the focus to. sendEvent returns after the box has handled it, so the text can be read at
    // once.
    QFocusEvent focusOut(QEvent::FocusOut);
    QApplication::sendEvent(box, &focusOut);
    EXPECT_EQ(box->text(), q("请输入宝贝地址"));

    // "退出系统" asks first; "取 消" changes nothing, "确 定" ends the process.
    window->selectPage(7);
    // The exit is counted in exits instead of ending the test process. The first question is
    // answered with the fixture's preset, which declines; execAnswer then accepts the second.
    EXPECT_EQ(exits, 0);
    execAnswer = QDialog::Accepted;
    window->selectPage(7);
    EXPECT_EQ(exits, 1);
}

// Follows a whole run from import to completion window, with the save path chosen through the
// browse button.
TEST_F(MainWindowTest, CopiesAListOfFiveThroughTheButtons) {
    startSandbox();
    startWindow();
    window->selectPage(2);
    importItems(5);
    EXPECT_EQ(messages.back(), q("温馨提示：|已经成功导入宝贝列表！"));
    EXPECT_EQ(child<QLabel>("itemCountLabel")->text(), QStringLiteral("5"));
    // Emptied first, so that the path read back can only come from the file dialog. The queued
    // answer has no extension, and the box must show it with .csv added.
    child<QLineEdit>("savePathBox")->clear();
    fileAnswers.push_back(QString::fromStdString(dir.file("run/items")));
    click("browseButton");
    EXPECT_EQ(child<QLineEdit>("savePathBox")->text(), QString::fromStdString(dir.file("run/items.csv")));

    click("startButton");
    EXPECT_FALSE(child<QPushButton>("startButton")->isEnabled());
    // The start button is disabled for as long as the run lasts, so its coming back serves as the
    // sign that the run has ended.
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>("startButton")->isEnabled(); }));
    gui::CompletionWindow* done = nullptr;
    // The completion window is a top-level widget of its own, so it is looked for among those. The
    // object name is compared before the cast, because static_cast itself checks nothing.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("completionWindow")) {
            done = static_cast<gui::CompletionWindow*>(w);
        }
    }
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->windowTitle(), q("复制完成！"));
    // Larger than the bare figures need: it also shows the import file and a button for its folder.
    EXPECT_GE(done->width(), 212);
    EXPECT_GE(done->height(), 148);
    EXPECT_EQ(done->findChild<QLabel*>("totalLabel")->text(), q("下载总数： 5"));
    EXPECT_EQ(done->findChild<QLabel*>("succeededLabel")->text(), q("成功下载： 5"));
    EXPECT_EQ(done->findChild<QLabel*>("failedLabel")->text(), q("下载失败： 0"));
    EXPECT_TRUE(logText().contains(q(" 文件写成功！")));
    EXPECT_TRUE(fs::exists(dir.file("run/items.csv")));
    EXPECT_FALSE(child<QPushButton>("pauseButton")->isEnabled());
}

// Adds one item by its own address, then a shop whose items are collected by the crawler, and
// compares the shown count with the list after both.
TEST_F(MainWindowTest, AddsASandboxItemAndAShopThroughTheAddButton) {
    startSandbox();
    startWindow();
    // The catalog's first line: name||id||price||address.
    const std::string first =
        readFile(dir.file("catalog.txt")).substr(0, readFile(dir.file("catalog.txt")).find("\r\n"));
    // The address follows the last separator. In "A||7||9.9||http" rfind gives 9, and adding 2
    // skips the two bars to the "h" at 11. The name ends at the first separator.
    const std::string address = first.substr(first.rfind("||") + 2);
    window->selectPage(2);
    child<QLineEdit>("addressBox")->setText(QString::fromStdString(address));
    click("addButton");
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>("addButton")->isEnabled(); }));
    EXPECT_EQ(child<QLabel>("itemCountLabel")->text(), QStringLiteral("1"));
    // The name is the page's whole title, marketplace suffix included.
    EXPECT_EQ(app->items().row(0).name.rfind(first.substr(0, first.find("||")), 0), 0u);

    window->selectPage(4);
    child<QLineEdit>("addressBox")->setText(QString::fromStdString(sandbox->url("shop1", "/")));
    click("addButton");
    EXPECT_FALSE(child<QPushButton>("addButton")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>("addButton")->isEnabled(); }));
    // The button alone doesn't prove that the crawler is through. Waiting for its end keeps the
    // list from growing between the two reads of the count below.
    app->crawler().waitForEnd();
    // One item is there from the first half, so more than one means that the shop added something.
    EXPECT_GT(app->items().count(), 1u);
    EXPECT_EQ(child<QLabel>("itemCountLabel")->text(), QString::number(app->items().count()));
}

// The latency and the thirty items keep the run going while the buttons are pressed; a run that
// ended by itself would change them too.
TEST_F(MainWindowTest, PauseResumeAndStopSetTheButtons) {
    startSandbox({"--latency-ms", "100"});
    startWindow();
    importItems(30);
    click("startButton");
    auto* start = child<QPushButton>("startButton");
    auto* pause = child<QPushButton>("pauseButton");
    auto* stop = child<QPushButton>("stopButton");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(pause->text(), q("暂停"));
    click("pauseButton");
    EXPECT_EQ(pause->text(), q("继续"));
    click("pauseButton");
    EXPECT_EQ(pause->text(), q("暂停"));
    // Stopping from the paused state is the special case: the pause button is disabled but keeps
    // the text 继续, and the next start has to put 暂停 back.
    click("pauseButton");
    click("stopButton");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(pause->text(), q("继续"));
    // The stop button sets the buttons at once while workers may still be finishing, so the test
    // waits for them before it starts again.
    app->runControl().waitForWorkers();
    click("startButton");
    EXPECT_EQ(pause->text(), q("暂停"));
    click("stopButton");
    app->runControl().waitForWorkers();
}

// Sets one control of several kinds, saves, and reads the values back in a second window, so that
// both directions of the settings page are covered.
TEST_F(MainWindowTest, SettingsPageSavesAndLoadsBack) {
    startSandbox();
    startWindow();
    child<QCheckBox>("downloadDescPictures")->setChecked(true);
    child<QCheckBox>("adjustPrice")->setChecked(true);
    child<QLineEdit>("pricePercent")->setText(QStringLiteral("90"));
    child<QComboBox>("failurePolicy")->setCurrentIndex(1);
    child<QLineEdit>("replaceFrom2")->setText(QStringLiteral("A"));
    child<QLineEdit>("replaceTo2")->setText(QStringLiteral("B"));
    child<QRadioButton>("layout4")->setChecked(true);
    click("saveSettingsButton");
    EXPECT_EQ(messages.back(), q("提示|已经保存！"));
    EXPECT_EQ(app->shared().options.importLayout, 4);
    // The stored policy isn't the index of the box: index 1 is saved as 2. The second window must
    // map it back to index 1.
    EXPECT_EQ(app->shared().options.descPictureFailurePolicy, 2);

    // A second window on the same run directory shows what was saved.
    window.reset();
    // The window goes before the application it was built on. With both gone, the values below
    // have to come from the run directory and not from memory.
    app.reset();
    startWindow();
    EXPECT_TRUE(child<QCheckBox>("downloadDescPictures")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("taobaoSpaceOnly")->isEnabled() == true);
    EXPECT_EQ(child<QLineEdit>("pricePercent")->text(), QStringLiteral("90"));
    EXPECT_EQ(child<QComboBox>("failurePolicy")->currentIndex(), 1);
    EXPECT_EQ(child<QLineEdit>("replaceFrom2")->text(), QStringLiteral("A"));
    EXPECT_EQ(child<QLineEdit>("replaceTo2")->text(), QStringLiteral("B"));
    EXPECT_TRUE(child<QRadioButton>("layout4")->isChecked());
    // The number in the file is one higher than in the widget name: the text of replaceTo2 is
    // saved under to3.
    EXPECT_NE(readFile(dir.file("run/options/options.ini")).find("to3=B"), std::string::npos);
}

// Deletes the middle one of three items, exports the other two and then clears the list, checking
// the count label at each stage.
TEST_F(MainWindowTest, DeleteClearAndTheSpreadsheet) {
    startSandbox();
    startWindow();
    importItems(3);
    auto* list = child<QTreeView>("itemList");
    auto* count = child<QLabel>("itemCountLabel");
    EXPECT_EQ(count->text(), QStringLiteral("3"));
    // Rows widens the single index to its whole row, as a click in the list would select it. Row 1
    // is the second item, whose name is kept before the delete for the comparison.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::string secondName = app->items().row(1).name;
    click("deleteButton");
    EXPECT_EQ(count->text(), QStringLiteral("2"));
    EXPECT_NE(app->items().row(0).name, secondName);
    EXPECT_NE(app->items().row(1).name, secondName);

    window->listCommands().openListInSpreadsheet();
    const std::string workbook = readFile(dir.file("run/temp.xlsx"));
    // An .xlsx file is a zip archive, with the cell texts in a shared table and the rows in the
    // sheet. Both members are needed, because the sheet refers to the texts by number.
    const auto strings = readZipMember(workbook, "xl/sharedStrings.xml");
    const auto sheet = readZipMember(workbook, "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(strings && sheet);
    EXPECT_NE(strings->find("宝贝名称"), std::string::npos);
    EXPECT_NE(strings->find(u(app->items().row(1).name)), std::string::npos);
    // The heading takes row 1 and the two remaining items rows 2 and 3, so a row 4 would mean that
    // the deleted item was still written.
    EXPECT_NE(sheet->find("<row r=\"3\""), std::string::npos);
    EXPECT_EQ(sheet->find("<row r=\"4\""), std::string::npos);
    EXPECT_EQ(sheet->find("<c r=\"D"), std::string::npos) << "the id is not written";

    click("clearButton");
    EXPECT_EQ(count->text(), QStringLiteral("0"));
}

// Run control's questions as the window puts them: each dialog seen, with its default button, answered by
// `answers` (keyed by the start of its text; 否 / 取消 when no key matches).
class RunQuestionsTest : public MainWindowTest {
protected:
    // The base goes first, because it installs handlers of its own that the calls here then
    // replace. With an empty question handler a question arrives as a QMessageBox in the exec
    // handler, which records it and returns an answer without running the dialog.
    void SetUp() override {
        MainWindowTest::SetUp();
        // Questions reach the exec seam as real boxes, so the default button can be seen.
        Dialogs::setQuestionHandler({});
        Dialogs::setExecHandler([this](QDialog& dialog) {
            Seen seen;
            // A message box tells its text and default button itself. The exit dialog is a plain
            // QDialog, recognised by its exitText label, and its size and layout are noted
            // instead.
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                seen.text = box->text();
                seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            } else if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("exitText"))) {
                seen.text = label->text();
                seen.size = dialog.size();
                // The right edge is in the dialog's coordinates, so it must lie inside the
                // dialog's width. The size hint is what the text needs; a hint larger than the
                // label would mean cut-off text.
                seen.textFits = label->geometry().right() < dialog.width() &&
                                label->sizeHint().height() <= label->height() &&
                                label->sizeHint().width() <= label->width();
            }
            dialogs.push_back(seen);
            // The first key in map order that begins the text decides. Keys stop before any number
            // in the question, since the count of finished items varies from run to run.
            for (const auto& [start, answer] : answers) {
                if (seen.text.startsWith(start)) {
                    return answer ? int(QDialog::Accepted) : int(QDialog::Rejected);
                }
            }
            return int(QDialog::Rejected);
        });
    }
    // Counts the log lines for finished items, so that a test can stop a run once a known minimum
    // is done.
    int doneLines() { return static_cast<int>(logText().count(q("个宝贝 下载完成！"))); }
    // Uses key presses because QLineEdit reports them as an edit by the user, which setText
    // doesn't do.
    void typeSavePath(const QString& path) {
        auto* box = child<QLineEdit>("savePathBox");
        box->clear();
        QTest::keyClicks(box, path);
    }

    // defaultButton is filled for message boxes, size and textFits for the exit dialog; the others
    // keep their defaults.
    struct Seen {
        QString text;
        QString defaultButton;
        QSize size;
        bool textFits = false;
    };
    std::vector<Seen> dialogs;
    std::map<QString, bool> answers;
};

// Stops a slowed run part way, declines to write the file, then starts again and accepts the offer
// to continue. The result must be one file at the first run's path, holding the items of both
// runs.
TEST_F(RunQuestionsTest, AStoppedRunKeepsItsJournalAndTheNextStartContinuesIntoItsTarget) {
    startSandbox({"--latency-ms", "60"});
    startWindow();
    importItems(20);
    typeSavePath(QString::fromStdString(dir.file("run/typed")));
    click("startButton");
    // Some items have to be finished before the stop, or there would be nothing to offer for
    // writing or to continue from.
    ASSERT_TRUE(waitFor([&] { return doneLines() >= 3; }));
    click("stopButton");
    app->runControl().waitForWorkers();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].text.startsWith(q("已停止。是否把已完成的 "))) << dialogs[0].text.toStdString();
    EXPECT_TRUE(dialogs[0].text.endsWith(q(" 个宝贝写入导入文件？")));
    EXPECT_EQ(dialogs[0].defaultButton, q("否"));
    // 否 is today's stop: no file, no completion window; the journal stays.
    EXPECT_FALSE(fs::exists(dir.file("run/typed.csv")));
    EXPECT_FALSE(fs::is_empty(dir.file("run/runs")));
    EXPECT_FALSE(logText().contains(q("正在写文件")));

    // Another path in the box; 是 puts the journal's target back and goes on with the rest.
    typeSavePath(QString::fromStdString(dir.file("run/elsewhere.csv")));
    // Set after the stop, whose question was to be declined. It matches the question of the next
    // start alone.
    answers[q("上次的采集没有完成")] = true;
    click("startButton");
    // The handler answers within the click, so the dialog is recorded and the path already put
    // back when click returns. The box shows typed.csv although "typed" was entered.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[1].text.startsWith(q("上次的采集没有完成（已完成 "))) << dialogs[1].text.toStdString();
    EXPECT_TRUE(dialogs[1].text.endsWith(q("/20 个宝贝），是否接着采集？")));
    EXPECT_EQ(dialogs[1].defaultButton, q("是"));
    EXPECT_EQ(child<QLineEdit>("savePathBox")->text(), QString::fromStdString(dir.file("run/typed.csv")));
    // A longer limit than elsewhere, because the remaining items are still fetched with the added
    // latency.
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>("startButton")->isEnabled(); }, 60000));
    app->runControl().waitForWorkers();
    // The figure covers both runs: with 3 items done before the stop, the second run adds 17 to
    // reach 20.
    EXPECT_TRUE(logText().contains(q("成功： 20 失败：0 正在写文件...\n 文件写成功！"))) << logText().toStdString();
    EXPECT_TRUE(fs::exists(dir.file("run/typed.csv")));
    EXPECT_FALSE(fs::exists(dir.file("run/elsewhere.csv")));
    // The typed path's pictures are beside it, in the folder named after it.
    EXPECT_FALSE(fs::is_empty(dir.file("run/typed")));
    // The journal goes once the file is written, so the next start has nothing left to ask about.
    EXPECT_TRUE(fs::is_empty(dir.file("run/runs")));
}

// The same stop as above, but answered with 是: the file, the completion window and the removal of
// the journal must follow as if the run had reached its end.
TEST_F(RunQuestionsTest, TheStopQuestionsYesWritesTheFinishedItemsAsAFinishedRunDoes) {
    startSandbox({"--latency-ms", "60"});
    startWindow();
    importItems(20);
    typeSavePath(QString::fromStdString(dir.file("run/kept.csv")));
    answers[q("已停止。")] = true;
    click("startButton");
    ASSERT_TRUE(waitFor([&] { return doneLines() >= 2; }));
    click("stopButton");
    app->runControl().waitForWorkers();
    ASSERT_TRUE(fs::exists(dir.file("run/kept.csv")));
    gui::CompletionWindow* done = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("completionWindow")) {
            done = static_cast<gui::CompletionWindow*>(w);
        }
    }
    ASSERT_NE(done, nullptr);
    // The total is the length of the list, not the number of finished items, so it is 20 even when
    // the stop came after two.
    EXPECT_EQ(done->findChild<QLabel*>("totalLabel")->text(), q("下载总数： 20"));
    EXPECT_TRUE(logText().contains(q("正在写文件...\n 文件写成功！")));
    EXPECT_TRUE(fs::is_empty(dir.file("run/runs")));
}

// The exit question has three wordings, depending on whether a run is going and whether it has a
// journal to continue from. Each case leaves the question declined.
TEST_F(RunQuestionsTest, TheExitQuestionSaysWhatEndingMeansDuringARun) {
    startSandbox({"--latency-ms", "200"});
    startWindow();
    importItems(10);
    // running decides whether a run is started before asking. journal set to false keeps the run
    // from having a journal; it makes no difference without a run.
    struct Case {
        const char* name;
        bool running;
        bool journal;
        const char* text;
    };
    const Case cases[] = {
        {"no run", false, true, "你是否确定退出程序！"},
        {"run with a journal", true, true,
         "正在采集中，退出将停止本次采集。\n已完成的宝贝会保留，下次开始采集时可以接着采集。\n你是否确定退出程序！"},
        {"run without a journal", true, false, "正在采集中，退出将停止本次采集。\n你是否确定退出程序！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A journal left in this folder would make the start button ask about continuing, so each
        // case begins without one.
        fs::remove_all(dir.file("run/runs"));
        if (!c.journal) {
            // A plain file in the place of the journal folder keeps the folder from being created,
            // so the run goes on without a journal. remove_all at the end of the case deletes the
            // file as it would a folder.
            std::ofstream(dir.file("run/runs")) << "not a folder";
        }
        if (c.running) {
            click("startButton");
        }
        // Drops what earlier steps recorded, such as the stop question of the previous case, so
        // that the exit question is the single entry.
        dialogs.clear();
        window->requestExit();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text, q(c.text));
        EXPECT_TRUE(dialogs[0].textFits);
        if (c.running) {
            // 273 by 163 is the size for the short text; the longer texts must widen the dialog
            // rather than be cut off.
            EXPECT_GT(dialogs[0].size.width(), 273);
        } else {
            EXPECT_EQ(dialogs[0].size, QSize(273, 163));
        }
        EXPECT_EQ(exits, 0);
        if (c.running) {
            // The run is still going after the declined exit, so it is stopped and its workers
            // awaited before the folder is removed under them.
            click("stopButton");
            app->runControl().waitForWorkers();
        }
        fs::remove_all(dir.file("run/runs"));
    }
}

// Covers two checks made when a run is started: a path that isn't absolute is refused with a
// message, and an existing file needs a confirmation, which is declined here.
TEST_F(RunQuestionsTest, ARelativeSavePathIsRefusedAndAnExistingFileIsAskedAboutOnce) {
    startSandbox();
    startWindow();
    importItems(2);
    typeSavePath(QStringLiteral("typed.csv"));
    click("startButton");
    // An enabled start button right after the click shows that no run began.
    EXPECT_TRUE(child<QPushButton>("startButton")->isEnabled());
    EXPECT_EQ(messages.back(), q("提示|请检查文件名是否正确！"));

    std::ofstream(dir.file("run/there.csv")) << "earlier";
    const QString there = QString::fromStdString(dir.file("run/there.csv"));
    // Choosing an existing file with the browse button must not raise the question yet. It comes
    // with the start, so the user is asked once, not twice.
    fileAnswers.push_back(there);
    click("browseButton");
    EXPECT_TRUE(dialogs.empty());
    click("startButton");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, q("文件已存在，是否覆盖？\n") + there);
    EXPECT_EQ(dialogs[0].defaultButton, q("否"));
    // The unmatched question is declined by the handler, so the earlier content must still be
    // there.
    EXPECT_EQ(readFile(dir.file("run/there.csv")), "earlier");
}

} // namespace

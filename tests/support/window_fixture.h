/*
 * Drives the real main window without a person at the screen. SetUp installs handlers that record
 * each request in the fixture's lists and return the answers a test has set beforehand.
 * startSandbox writes hosts.ini under run, the folder startWindow then hands to Application, so a
 * test that needs those hosts calls it first. The helpers then press buttons by object name and
 * read widgets back, and TearDown lets background work finish before it destroys the window and
 * the application.
 */
#pragma once

// A window test's fixture: the sandbox, a run directory pointing at it, the window started on it, and every
// dialog seam answered by the test (messages, dialogs, questions, file dialogs, the desktop's "open").

#include "app/application.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/qt_ui_thread.h"
#include "gui/start_up.h"
#include "support/child_process.h"
#include "support/gui_application.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace quillop::testing {

class WindowFixture : public ::testing::Test {
protected:
    using Dialogs = gui::Dialogs;

    void SetUp() override {
        guiApplication();
        Dialogs::setMessageHandler(
            [this](const QString& title, const QString& text) { messages.push_back(title + "|" + text); });
        Dialogs::setExecHandler([this](QDialog& dialog) {
            execs.push_back(dialog.objectName());
            return execAnswer;
        });
        Dialogs::setFileRequestHandler([this](const gui::FileRequest& request) {
            fileRequests.push_back(request);
            // Answers are used first in, first out, one per request; with none queued the request
            // gets an empty QString.
            if (fileAnswers.empty()) {
                return QString();
            }
            QString answer = fileAnswers.front();
            fileAnswers.pop_front();
            return answer;
        });
        Dialogs::setQuestionHandler([this](const QString& title, const QString& text) {
            questions.push_back(title + "|" + text);
            return questionAnswer;
        });
        Dialogs::setOpenHandler([this](const QUrl& address) {
            opened.push_back(address);
            return desktopHasProgram;
        });
    }
    void TearDown() override {
        // app is null when a test never reached startWindow. Otherwise the crawler and workers
        // must end first, since they belong to the application about to be destroyed.
        if (app) {
            app->crawler().waitForEnd();
            app->runControl().waitForWorkers();
        }
        // The window was built on *app, so it goes first.
        window.reset();
        app.reset();
        Dialogs::setMessageHandler({});
        Dialogs::setExecHandler({});
        Dialogs::setFileHandler({});
        Dialogs::setQuestionHandler({});
        Dialogs::setOpenHandler({});
        // Closes windows the test left open, which topLevel could otherwise find in a later test
        // of the same process.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
    }

    void startSandbox(std::vector<std::string> arguments = {}) {
        arguments.push_back("--list-file");
        arguments.push_back(dir.file("catalog.txt"));
        sandbox = std::make_unique<SandboxProcess>(arguments);
        // A fatal assertion leaves only this helper, not the test that called it; the same holds
        // in startWindow and runToTheEnd.
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        std::filesystem::create_directories(dir.file("run/options"));
        std::ofstream(dir.file("run/options/hosts.ini")) << sandbox->hostSettings();
    }
    void startWindow() {
        app = std::make_unique<app::Application>(ui, dir.file("run"));
        window = gui::startUp(*app, ui);
        ASSERT_NE(window, nullptr);
        window->setExitAction([this] { ++exits; });
    }
    // Needs startWindow to have run. A wrong name or type records a failure but does not stop the
    // test, and null is returned.
    template <typename T> T* child(const char* name) {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    QString logText() { return child<QPlainTextEdit>("logBox")->toPlainText(); }
    // Imports the first `count` catalog items through the import button, from `file`.
    void importItems(int count, const std::string& file = {}) {
        const std::string catalog = readFile(dir.file("catalog.txt"));
        std::size_t end = 0;
        for (int i = 0; i < count; ++i) {
            // Moves end just past the next line break: with "a\r\nb\r\n" it becomes 3, then 6, so
            // a count of 2 copies both lines. The catalog must hold at least count lines.
            end = catalog.find("\r\n", end) + 2;
        }
        const std::string path = file.empty() ? dir.file("list.txt") : file;
        std::ofstream(path) << catalog.substr(0, end);
        // The answer has to be queued before the click, because the file request takes it from the
        // front of fileAnswers.
        fileAnswers.push_back(QString::fromStdString(path));
        click("importButton");
    }
    // Chooses `path` through the browse button, as a user does.
    void browseTo(const std::string& path) {
        fileAnswers.push_back(QString::fromStdString(path));
        click("browseButton");
    }
    // Starts a run through the button and waits for its end.
    void runToTheEnd() {
        click("startButton");
        // The start button being enabled again marks the end of the run; the workers are waited
        // for separately afterwards.
        ASSERT_TRUE(waitFor([&] { return child<QPushButton>("startButton")->isEnabled(); }));
        app->runControl().waitForWorkers();
    }
    template <typename T> std::vector<T*> topLevel(const char* name) {
        std::vector<T*> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(name) && w->isVisible()) {
                // The cast is unchecked and rests on the object name alone, so T must be the
                // widget's real type.
                found.push_back(static_cast<T*>(w));
            }
        }
        return found;
    }

    // Members are destroyed in reverse order, so the folder outlives the sandbox and the
    // application that use it, and ui outlives app.
    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
    gui::QtUiThread ui;
    std::unique_ptr<app::Application> app;
    std::unique_ptr<gui::MainWindow> window;
    std::vector<QString> messages;
    std::vector<QString> execs;
    std::vector<QString> questions;
    std::vector<QUrl> opened;
    std::vector<gui::FileRequest> fileRequests;
    std::deque<QString> fileAnswers;
    int execAnswer = QDialog::Rejected;
    bool questionAnswer = false;
    // Whether the desktop has a program for what the window hands it.
    bool desktopHasProgram = true;
    int exits = 0;
};

} // namespace quillop::testing

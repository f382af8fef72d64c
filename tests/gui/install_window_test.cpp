// The window as an installed program starts it: from a program folder under a `cmake --install` prefix, with
// the user's home and XDG folders the test's own, against the sandbox.

#include "app/install_paths.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/qt_ui_thread.h"
#include "gui/start_up.h"
#include "quillop_version.h"
#include "support/child_process.h"
#include "support/gui_application.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace quillop;
using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

using Dialogs = gui::Dialogs;

// Installs the built tree into a temporary prefix, then points HOME and the XDG variables at a
// second temporary folder, so a start finds its user files there. A test may edit those files
// before startInstalledWindow, which builds the application and then the window on top of it.
// TearDown takes the two down in the opposite order.
class InstalledWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiApplication();
        // The handler keeps each message as "title|text" for the tests to compare. It captures
        // this, so TearDown must replace it before the fixture is gone.
        Dialogs::setMessageHandler([this](const QString& title, const QString& text) {
            messages.push_back((title + "|" + text).toStdString());
        });
        const ProcessResult install =
            runProcess(QUILLOP_CMAKE_COMMAND, {"--install", QUILLOP_BINARY_DIR, "--prefix", prefix.path()});
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with window and app being null; reset() does.
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
        fs::create_directories(home() + "/Papers");
        fs::create_directories(dir.file("config"));
        // The folder is called Papers so that a save path below it shows this file was read, not a
        // usual folder name assumed. $HOME goes in literally, for the reader to expand.
        std::ofstream(dir.file("config/user-dirs.dirs")) << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
        env.set("HOME", home());
        env.set("XDG_DATA_HOME", dir.file("data"));
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        sandbox = std::make_unique<SandboxProcess>();
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
    }
    void TearDown() override {
        // The window was built on *app, so it goes first.
        window.reset();
        app.reset();
        Dialogs::setMessageHandler({});
        // The QApplication outlives the test, so a dialog left open here would still be among the
        // top-level widgets of the next one.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
    }

    std::string home() const { return dir.file("home"); }
    std::string userFolder() const { return dir.file("data/quillop"); }

    // What the window program's start does without "--run-dir".
    void startInstalledWindow() {
        app::RunPlace place;
        std::string error;
        ASSERT_TRUE(app::chooseRunPlace(prefix.path() + "/bin", "", place, error)) << error;
        app = std::make_unique<app::Application>(ui, place.runDirectory);
        app->setDefaultSaveFolder(place.saveFolder);
        window = gui::startUp(*app, ui);
        // A null window means the start gave up; the last recorded message is printed as the
        // likely reason.
        ASSERT_NE(window, nullptr) << (messages.empty() ? "" : messages.back());
    }
    template <typename T> T* child(const char* name) {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    TempDir prefix;
    TempDir dir;
    ScopedEnvironment env;
    std::unique_ptr<SandboxProcess> sandbox;
    gui::QtUiThread ui;
    std::unique_ptr<app::Application> app;
    std::unique_ptr<gui::MainWindow> window;
    std::vector<std::string> messages;
};

TEST_F(InstalledWindowTest, KeepsItsSettingsAndHostsInTheUserFolder) {
    // Taken after the install and before the first start, so the comparison at the end covers both
    // starts.
    const auto prefixBefore = treeSnapshot(prefix.path());
    const std::string hostsTemplate = readFile(app::installedHostsTemplate(prefix.path() + "/bin"));
    ASSERT_NE(hostsTemplate.find("vendorServiceBase="), std::string::npos);

    // The first start copies the template; the seller then points it at their vendor service (here the sandbox)
    // before the window gets that far.
    {
        // Called for its effect on the user folder; the place itself is dropped.
        // startInstalledWindow chooses again and must then leave the edited hosts.ini alone.
        app::RunPlace place;
        std::string error;
        ASSERT_TRUE(app::chooseRunPlace(prefix.path() + "/bin", "", place, error)) << error;
        EXPECT_EQ(readFile(userFolder() + "/options/hosts.ini"), hostsTemplate);
    }
    // The temporary stream closes at the end of the statement, so the new hosts are on disk before
    // the window starts.
    std::ofstream(userFolder() + "/options/hosts.ini") << sandbox->hostSettings();

    startInstalledWindow();
    // One artwork: the window shows the icon the desktop's menu gets.
    for (int size : {16, 48, 256}) {
        const std::string installedIcon = prefix.path() + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                                          std::to_string(size) + "/apps/" + kApplicationId + ".png";
        // QImage comparison also looks at the pixel format, so both sides are converted to the
        // same one first.
        const QImage expected =
            QImage(QString::fromStdString(installedIcon)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(expected.isNull()) << installedIcon;
        EXPECT_EQ(
            window->windowIcon().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected)
            << size;
    }
    const std::string savePath = child<QLineEdit>("savePathBox")->text().toStdString();
    EXPECT_TRUE(savePath.starts_with(home() + "/Papers/csv")) << savePath;
    child<QRadioButton>("layout4")->setChecked(true);
    QTest::mouseClick(child<QPushButton>("saveSettingsButton"), Qt::LeftButton);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "提示|已经保存！");
    EXPECT_NE(readFile(userFolder() + "/options/options.ini").find("type=4"), std::string::npos);

    // A second start keeps the changed hosts and shows the saved settings.
    window.reset();
    // Without these resets startInstalledWindow would replace app while the old window, built on
    // it, still stood.
    app.reset();
    startInstalledWindow();
    EXPECT_EQ(readFile(userFolder() + "/options/hosts.ini"), sandbox->hostSettings());
    EXPECT_TRUE(child<QRadioButton>("layout4")->isChecked());

    EXPECT_EQ(treeSnapshot(prefix.path()), prefixBefore);
    // Suggesting a save path below Papers must not create anything there, as no run was started.
    EXPECT_TRUE(fs::is_empty(home() + "/Papers"));
}

} // namespace

// The seller's own credentials in the window: the start-up offer, the 开放平台账号 dialog and its 测试 button,
// driven through the dialog seams under the offscreen platform.

#include "app/credential_store.h"
#include "gui/credentials_dialog.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/qt_ui_thread.h"
#include "gui/start_up.h"
#include "support/gui_application.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillop;
using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

// Keyed to sellerkey in the sandbox's keys.txt. The tests also search messages and table cells for
// it, so it has to stay a text that cannot turn up there by chance.
constexpr const char* kSecret = "sellerSECRET77";

// Runs the real start-up with its dialogs answered from a queue. A test starts the sandbox, writes
// a credentials file if it needs one, queues the answers for the dialogs it expects in their
// order, and only then calls start(), because start-up dialogs run inside that call.
class CredentialsDialogTest : public ::testing::Test {
protected:
    using Dialogs = gui::Dialogs;

    void SetUp() override {
        guiApplication();
        Dialogs::setMessageHandler(
            [this](const QString& title, const QString& text) { messages.push_back(title + "|" + text); });
        // An unexpected dialog is rejected at once instead of blocking the test. Some tests rely
        // on this as the answer after their last queued one.
        Dialogs::setExecHandler([this](QDialog& dialog) {
            if (answers.empty()) {
                return static_cast<int>(QDialog::Rejected);
            }
            // Moved out and erased before the call: the answer may open a further dialog, which
            // must find the next entry in front, and erasing a function while it runs would
            // destroy its captures.
            auto answer = std::move(answers.front());
            answers.erase(answers.begin());
            return answer(dialog);
        });
        // Reads the member when a file is asked for, so a test can set it at any time after SetUp.
        Dialogs::setFileHandler([this](const QString&, const QString&) { return fileAnswer; });
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the sandbox is given its path.
        std::ofstream(dir.file("keys.txt")) << "sellerkey " << kSecret << "\nsecond secondsecret\n";
    }
    void TearDown() override {
        // The window is built on the application and goes first. The handlers stay set until both
        // are gone, then are cleared because they hold a pointer to this fixture.
        window.reset();
        app.reset();
        Dialogs::setMessageHandler({});
        Dialogs::setExecHandler({});
        Dialogs::setFileHandler({});
        // A widget left open would otherwise be among the top-level widgets of the next test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
    }
    // A sandbox without a vendor service; its gateway knows sellerkey and second.
    void startSandbox(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--no-vendor-service", "--credentials", dir.file("keys.txt"), "--list-file",
                                           dir.file("catalog.txt")};
        arguments.insert(arguments.end(), more.begin(), more.end());
        sandbox = std::make_unique<SandboxProcess>(arguments);
        // A fatal assertion leaves only this helper. The calling test goes on, then without a
        // hosts.ini.
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        fs::create_directories(dir.file("run/options"));
        // Has to be written before start(), which builds the application on this run directory.
        std::ofstream(dir.file("run/options/hosts.ini")) << sandbox->hostSettings();
    }
    // Takes the raw text, so a test can also write a malformed file. Call it before start().
    void writeCredentials(const std::string& text) {
        fs::create_directories(dir.file("run/options/credentials"));
        std::ofstream(dir.file("run/options/credentials/appkeys.txt")) << text;
    }
    // False means that start-up gave no window. The application object exists in both cases.
    bool start() {
        app = std::make_unique<app::Application>(ui, dir.file("run"));
        window = gui::startUp(*app, ui);
        return window != nullptr;
    }
    // Reports a missing child by its name but still returns null, since a fatal assertion cannot
    // be used in a function that returns a value.
    template <typename T> static T* in(QWidget& parent, const char* name) {
        T* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void click(QWidget& parent, const char* name) {
        QTest::mouseClick(in<QPushButton>(parent, name), Qt::LeftButton);
    }
    // Only fills the boxes and presses the button. Whether a row appears is the dialog's decision,
    // which the duplicate key test uses.
    static void addEntry(QWidget& dialog, const char* key, const char* secret) {
        in<QLineEdit>(dialog, "keyBox")->setText(QString::fromLatin1(key));
        in<QLineEdit>(dialog, "secretBox")->setText(QString::fromLatin1(secret));
        click(dialog, "addCredential");
    }
    static void selectRow(QWidget& dialog, int row) {
        auto* table = in<QTreeWidget>(dialog, "credentialsTable");
        table->setCurrentItem(table->topLevelItem(row));
    }
    // Keeps the order of the credentials, so comparing the result checks the order as well. Needs
    // start() first.
    std::vector<std::string> keysInMemory() const {
        std::vector<std::string> keys;
        for (const auto& c : app->shared().credentials) {
            keys.push_back(c.appKey);
        }
        return keys;
    }

    // Declared first and so destroyed last, after the sandbox and the application that work in it.
    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
    // Application and window are both given this object, so it stands before them and outlives
    // them.
    gui::QtUiThread ui;
    std::unique_ptr<app::Application> app;
    std::unique_ptr<gui::MainWindow> window;
    // Each entry is "title|text", in the order shown.
    std::vector<QString> messages;
    // One entry per dialog, used from the front. The returned number becomes the dialog's result.
    std::vector<std::function<int(QDialog&)>> answers;
    QString fileAnswer;
};

TEST_F(CredentialsDialogTest, StartUpWithoutCredentialsOffersTheSetUpAndGoesOnAfterASave) {
    startSandbox();
    QString offerDetail;
    // The first dialog is the offer, a message box, which the cast depends on. The second is the
    // credentials dialog itself.
    answers.push_back([&](QDialog& offer) {
        offerDetail = static_cast<QMessageBox&>(offer).informativeText();
        return static_cast<int>(QDialog::Accepted); // 设置
    });
    answers.push_back([&](QDialog& dialog) {
        EXPECT_EQ(in<QTreeWidget>(dialog, "credentialsTable")->topLevelItemCount(), 0);
        addEntry(dialog, "sellerkey", kSecret);
        click(dialog, "saveCredentials");
        // Passes on the result that the save button has set, so a refused save would not count as
        // accepted here.
        return dialog.result();
    });
    ASSERT_TRUE(start());
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), q("提示|预定信息 加载失败，请重新启动--"));
    EXPECT_TRUE(offerDetail.contains(QString::fromStdString(dir.file("run/options/hosts.ini"))))
        << offerDetail.toStdString();
    // The address comes from the running sandbox, so the offer must show the configured value and
    // not a fixed text.
    EXPECT_TRUE(
        offerDetail.contains(q("vendorServiceBase = ") + QString::fromStdString(sandbox->url("vendor", "/qzmv_api/"))))
        << offerDetail.toStdString();
    // Checked in memory and on disk: the save has to reach both.
    EXPECT_EQ(keysInMemory(), std::vector<std::string>{"sellerkey"});
    EXPECT_EQ(app::readCredentialFile(app::credentialFilePath(dir.file("run"))).entries.size(), 1u);
    for (const QString& m : messages) {
        EXPECT_FALSE(m.contains(QString::fromLatin1(kSecret)));
    }
}

TEST_F(CredentialsDialogTest, TheOfferLeftOrTheDialogCancelledNeverShowsTheWindow) {
    startSandbox();
    // Two answers for three dialogs: accept the offer, cancel the credentials, then the empty
    // queue rejects the repeated offer.
    answers.push_back([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    answers.push_back([](QDialog& dialog) {
        addEntry(dialog, "sellerkey", kSecret);
        click(dialog, "cancelCredentials");
        return dialog.result();
    });
    // Asked again after the cancel, and left with 退出 (the default answer).
    EXPECT_FALSE(start());
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_FALSE(fs::exists(app::credentialFilePath(dir.file("run"))));
}

TEST_F(CredentialsDialogTest, ADamagedFileIsNamedWithItsLineAndKeptBesideTheNewOne) {
    startSandbox();
    writeCredentials("appkey=sellerkey\nappkey=second\nappsecret=x\n");
    QString offerDetail;
    answers.push_back([&](QDialog& offer) {
        offerDetail = static_cast<QMessageBox&>(offer).informativeText();
        return static_cast<int>(QDialog::Accepted);
    });
    answers.push_back([&](QDialog& dialog) {
        EXPECT_EQ(in<QTreeWidget>(dialog, "credentialsTable")->topLevelItemCount(), 0) << "nothing half-loaded";
        EXPECT_TRUE(in<QLabel>(dialog, "credentialsNote")->text().contains(q("第 1 行")));
        addEntry(dialog, "sellerkey", kSecret);
        click(dialog, "saveCredentials");
        return dialog.result();
    });
    ASSERT_TRUE(start());
    EXPECT_TRUE(offerDetail.contains(QString::fromStdString(app::credentialFilePath(dir.file("run"))) + q(" 第 1 行")))
        << offerDetail.toStdString();
    // The copy must match the damaged text byte for byte, while the save puts the new entry at the
    // normal path.
    EXPECT_EQ(readFile(app::credentialFilePath(dir.file("run")) + ".damaged"),
              "appkey=sellerkey\nappkey=second\nappsecret=x\n");
    EXPECT_EQ(keysInMemory(), std::vector<std::string>{"sellerkey"});
}

TEST_F(CredentialsDialogTest, TheDialogListsMasksOrdersTestsAndSavesTheEntries) {
    startSandbox();
    writeCredentials(std::string("appkey=sellerkey\nappsecret=") + kSecret + "\n");
    ASSERT_TRUE(start());
    // Queued after start(), since a valid file makes start-up ask nothing. The click on
    // credentialsButton further down uses it.
    answers.push_back([&](QDialog& dialog) {
        auto* table = in<QTreeWidget>(dialog, "credentialsTable");
        EXPECT_EQ(table->topLevelItemCount(), 1);
        EXPECT_FALSE(table->topLevelItem(0)->text(1).contains(QString::fromLatin1(kSecret))) << "masked";
        in<QCheckBox>(dialog, "showSecrets")->setChecked(true);
        EXPECT_EQ(table->topLevelItem(0)->text(1), QString::fromLatin1(kSecret)) << "shown on request";
        in<QCheckBox>(dialog, "showSecrets")->setChecked(false);
        EXPECT_EQ(in<QLineEdit>(dialog, "secretBox")->echoMode(), QLineEdit::Password);

        addEntry(dialog, "second", "notthesecret");
        addEntry(dialog, "stranger", "anything");
        // The file gave one row and two of the three additions are accepted, so the table ends at
        // 3 rows with a single message.
        addEntry(dialog, "sellerkey", "again");
        EXPECT_EQ(messages.size(), 1u) << "a key given twice is refused";
        EXPECT_EQ(table->topLevelItemCount(), 3);

        // Row 0 has the right secret, row 1 a known key with a wrong secret, and row 2 a key that
        // the gateway does not know.
        const struct {
            int row;
            const char* shows;
        } outcomes[] = {{0, "通过"}, {1, "签名被拒绝"}, {2, "App Key 被拒绝：Invalid app Key"}};
        auto* result = in<QLabel>(dialog, "testResult");
        auto* test = in<QPushButton>(dialog, "testCredential");
        for (const auto& o : outcomes) {
            selectRow(dialog, o.row);
            click(dialog, "testCredential");
            // The test runs in the background. The button is disabled straight after the click,
            // and its return marks that the result text is final.
            EXPECT_FALSE(test->isEnabled()) << "one test at a time";
            EXPECT_TRUE(waitFor([&] { return test->isEnabled(); }, 30000));
            EXPECT_TRUE(result->text().startsWith(q(o.shows))) << result->text().toStdString();
        }
        // Nothing is expected to listen on port 1, so the same good entry now gets no answer. The
        // change is made in the shared settings while the dialog is open.
        app->shared().hosts.apiGatewayHost = "127.0.0.1:1";
        selectRow(dialog, 0);
        click(dialog, "testCredential");
        EXPECT_TRUE(waitFor([&] { return test->isEnabled(); }, 30000));
        EXPECT_TRUE(result->text().startsWith(q("没有应答"))) << result->text().toStdString();

        // From sellerkey, second, stranger: row 2 is removed, then row 1 moves up, which leaves
        // second, sellerkey.
        selectRow(dialog, 2);
        click(dialog, "removeCredential");
        selectRow(dialog, 1);
        click(dialog, "moveCredentialUp");
        click(dialog, "saveCredentials");
        return dialog.result();
    });
    in<QPushButton>(*window, "credentialsButton")->click();
    EXPECT_EQ(keysInMemory(), (std::vector<std::string>{"second", "sellerkey"}));
    // Index 1 is the new place of sellerkey after the reordering.
    EXPECT_EQ(app->shared().currentCredential, 1);
    const auto saved = app::readCredentialFile(app::credentialFilePath(dir.file("run")));
    // Fatal, because the next line reads entry 1.
    ASSERT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.entries[1].appSecret, kSecret);
}

TEST_F(CredentialsDialogTest, TheButtonIsDisabledWhileARunIsGoing) {
    // The delay on answers keeps the run going long enough for the checks on the disabled button.
    startSandbox({"--latency-ms", "200"});
    writeCredentials(std::string("appkey=sellerkey\nappsecret=") + kSecret + "\n");
    ASSERT_TRUE(start());
    auto* button = in<QPushButton>(*window, "credentialsButton");
    EXPECT_TRUE(button->isEnabled());
    window->selectPage(2);
    std::ofstream(dir.file("list.txt")) << readFile(dir.file("catalog.txt"));
    fileAnswer = QString::fromStdString(dir.file("list.txt"));
    click(*window, "importButton");
    click(*window, "startButton");
    EXPECT_FALSE(button->isEnabled());
    click(*window, "pauseButton");
    EXPECT_FALSE(button->isEnabled()) << "a paused run is still going";
    click(*window, "stopButton");
    // Stopping is not immediate, so the button's return is waited for.
    EXPECT_TRUE(waitFor([&] { return button->isEnabled(); }));
}

} // namespace

#include "copy/item_fetch.h"
#include "services/http_client.h"
#include "shell/headless_ui_thread.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "support/worker_harness.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

using namespace quillop;
using quillop::testing::SandboxProcess;
using quillop::testing::TempDir;
using quillop::testing::u;

namespace {

// One worker's view of a run, against a sandbox that knows the credentials k1, k2 and k3.
class ItemFetchTest : public ::testing::Test, public quillop::testing::WorkerHarness {
protected:
    ItemFetchTest() {
        std::ofstream(dir.file("credentials.txt")) << "k1 s1\nk2 s2\nk3 s3\n";
        sandbox =
            std::make_unique<SandboxProcess>(std::vector<std::string>{"--credentials", dir.file("credentials.txt")});
        shared.credentials = {{"k1", "s1"}, {"k2", "s2"}, {"k3", "s3"}};
        shared.currentCredential = 1;
        settings.gatewayHost = sandbox->host("gw");
        settings.busyWaitMilliseconds = 1;
        // Records which key each request used, and stops the run after `stopAfter` requests.
        settings.fetch = [this](const std::string& url) {
            std::smatch m;
            std::regex_search(url, m, std::regex("app_key=([^&]*)"));
            keys.push_back(m[1]);
            if (stopAfter && keys.size() == stopAfter) {
                stopRun();
            }
            return services::HttpClient::Fetch(url);
        };
    }

    int countOf(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
            ++n;
        }
        return n;
    }
    std::string firstItemId() { return "520000067707"; }
    // The time stamp the last line of the log starts with.
    static std::string fixedStamp(const std::string& text) {
        const std::size_t lineStart = text.rfind("\r\n", text.size() - 3);
        const std::string last = text.substr(lineStart == std::string::npos ? 0 : lineStart + 2);
        return last.substr(0, last.find(" 线程："));
    }

    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
    copy::ItemFetchSettings settings;
    std::vector<std::string> keys;
    std::size_t stopAfter = 0;
    services::XmlDocument document;
};

TEST_F(ItemFetchTest, AGoodAnswerWithTheCurrentCredentialNeedsOneRequest) {
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    shared.currentCredential = 2;
    ASSERT_TRUE(copy::fetchItemRecord(*context, document, firstItemId(), settings));
    EXPECT_EQ(keys, (std::vector<std::string>{"k2"}));
    EXPECT_FALSE(document.GetText("item_get_response/item/title").empty());
    EXPECT_EQ(shared.currentCredential, 2);
    EXPECT_EQ(logText(), "");
}

TEST_F(ItemFetchTest, RotatesFromTheLastEntryToTheFirstAndKeepsTheOneThatWorked) {
    ASSERT_TRUE(sandbox->setFailure("k3", "always"));
    ASSERT_TRUE(sandbox->setFailure("k1", "always"));
    shared.currentCredential = 3;
    ASSERT_TRUE(copy::fetchItemRecord(*context, document, firstItemId(), settings));
    EXPECT_EQ(keys, (std::vector<std::string>{"k3", "k1", "k2"}));
    EXPECT_EQ(shared.currentCredential, 2);
    const std::string text = logText();
    EXPECT_EQ(countOf(text, "  通过当前App参数调用'淘宝官方接口'失败！正在尝试下一组App\r\n"), 2);
    EXPECT_EQ(countOf(text, "淘宝接口忙"), 0);
}

TEST_F(ItemFetchTest, WhenEveryCredentialFailsItPassesOverTheListWithABusyLineAfterEachPass) {
    for (const char* key : {"k1", "k2", "k3"}) {
        ASSERT_TRUE(sandbox->setFailure(key, "always"));
    }
    stopAfter = 7;
    EXPECT_FALSE(copy::fetchItemRecord(*context, document, firstItemId(), settings));
    EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k3", "k2", "k3", "k2", "k3"}));
    const std::string text = logText();
    // The seventh request stops the run: what its worker logs after that is dropped.
    EXPECT_EQ(countOf(text, " ####################淘宝接口忙,请点'暂停'按钮5分钟后再点'继续'按钮接着处理\r\n"), 2);
    // The failure line comes after the retry's request, the busy line after the failure line of the last entry.
    EXPECT_TRUE(std::regex_search(text, std::regex("失败！正在尝试下一组App\r\n[^\r]*淘宝接口忙")));
    EXPECT_EQ(shared.currentCredential, 1);
}

// An item ends as refused once every credential has blamed the call's own parameters with no other failure
// since; anything else rotates on.
struct RefusalCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> failures; // key, sandbox failure mode
    // Failure modes changed after the request of that number went out: request, key, mode.
    std::vector<std::tuple<std::size_t, std::string, std::string>> laterFailures;
    std::size_t credentialCount; // the first ones of k1, k2, k3
    std::string itemId;
    std::int32_t startCredential;
    copy::FetchOutcome outcome;
    std::vector<std::string> keys;
    std::string refusalLine; // UTF-8; empty when none is written
    int busyLines;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ItemRefusal : public ItemFetchTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ItemRefusal, EndsOnlyWhenEveryCredentialBlamedTheParameters) {
    const RefusalCase& c = GetParam();
    ASSERT_TRUE(sandbox->running()) << sandbox->error();
    for (const auto& [key, mode] : c.failures) {
        ASSERT_TRUE(sandbox->setFailure(key, mode));
    }
    shared.credentials.resize(c.credentialCount);
    context->setRow(4, 6);
    shared.currentCredential = c.startCredential;
    stopAfter = 7;
    const auto fetch = settings.fetch;
    settings.fetch = [&](const std::string& url) {
        std::string body = fetch(url);
        for (const auto& [request, key, mode] : c.laterFailures) {
            if (request == keys.size()) {
                EXPECT_TRUE(sandbox->setFailure(key, mode));
            }
        }
        return body;
    };
    EXPECT_EQ(copy::fetchItemAnswer(*context, document, c.itemId, settings), c.outcome);
    EXPECT_EQ(keys, c.keys);
    const std::string text = logText();
    EXPECT_EQ(countOf(text, "淘宝接口忙"), c.busyLines);
    if (c.refusalLine.empty()) {
        EXPECT_EQ(countOf(text, "淘宝接口拒绝"), 0);
    } else {
        EXPECT_TRUE(text.ends_with("失败！正在尝试下一组App\r\n" + fixedStamp(text) + c.refusalLine)) << text;
    }
    if (c.outcome == copy::FetchOutcome::Refused) {
        EXPECT_EQ(shared.currentCredential, c.startCredential);
    }
}

const std::string kUnknownItemLine = " 线程：1 第：4/6 个宝贝 淘宝接口拒绝：Remote service error 宝贝不存在\r\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, ItemRefusal,
    ::testing::Values(
        RefusalCase{
            "unknownItem", {}, {}, 3, "123", 1, copy::FetchOutcome::Refused, {"k1", "k2", "k3"}, kUnknownItemLine, 0},
        // After the busy line the credential not yet asked comes next, so each one is asked once.
        RefusalCase{"unknownItemFromTheSecondCredential",
                    {},
                    {},
                    3,
                    "123",
                    2,
                    copy::FetchOutcome::Refused,
                    {"k2", "k3", "k1"},
                    kUnknownItemLine,
                    1},
        RefusalCase{"unknownItemFromTheThirdCredential",
                    {},
                    {},
                    3,
                    "123",
                    3,
                    copy::FetchOutcome::Refused,
                    {"k3", "k1", "k2"},
                    kUnknownItemLine,
                    0},
        // A single credential is judged after its retry, so the refusal still follows a failure line.
        RefusalCase{"unknownItemWithOneCredential",
                    {},
                    {},
                    1,
                    "123",
                    1,
                    copy::FetchOutcome::Refused,
                    {"k1", "k1"},
                    kUnknownItemLine,
                    0},
        RefusalCase{"permissionsOfEveryKey",
                    {{"k1", "isv"}, {"k2", "isv"}, {"k3", "isv"}},
                    {},
                    3,
                    "520000067707",
                    1,
                    copy::FetchOutcome::Refused,
                    {"k1", "k2", "k3"},
                    " 线程：1 第：4/6 个宝贝 淘宝接口拒绝：Insufficient isv permissions scope ids is 11336\r\n",
                    0},
        // k1 never blames the parameters, so the item is never given up; k1 is asked again after each busy line.
        RefusalCase{"callLimitOnOneKeyKeepsRotating",
                    {{"k1", "always"}},
                    {},
                    3,
                    "123",
                    1,
                    copy::FetchOutcome::Stopped,
                    {"k1", "k2", "k3", "k1", "k2", "k3", "k1"},
                    "",
                    2},
        RefusalCase{"callLimitOnEveryKeyKeepsRotating",
                    {{"k1", "always"}, {"k2", "always"}, {"k3", "always"}},
                    {},
                    3,
                    "123",
                    1,
                    copy::FetchOutcome::Stopped,
                    {"k1", "k2", "k3", "k2", "k3", "k2", "k3"},
                    "",
                    2},
        // A call limit early in the item does not keep it from being refused once the limit is gone.
        RefusalCase{"callLimitBeforeTheRefusals",
                    {{"k1", "always"}},
                    {{1, "k1", "off"}},
                    3,
                    "123",
                    1,
                    copy::FetchOutcome::Refused,
                    {"k1", "k2", "k3", "k1"},
                    kUnknownItemLine,
                    1},
        // The limit on k2 forgets k1's refusal: k1 has to refuse again.
        RefusalCase{"callLimitBetweenRefusalsStartsAfresh",
                    {{"k2", "always"}},
                    {{2, "k2", "off"}},
                    3,
                    "123",
                    1,
                    copy::FetchOutcome::Refused,
                    {"k1", "k2", "k3", "k1", "k2"},
                    kUnknownItemLine,
                    1},
        RefusalCase{"goodAnswerAfterRefusals",
                    {{"k1", "isv"}, {"k2", "isv"}},
                    {},
                    3,
                    "520000067707",
                    1,
                    copy::FetchOutcome::Good,
                    {"k1", "k2", "k3"},
                    "",
                    1},
        // The keys without the permission are no reason to give up while k1 has not been asked.
        RefusalCase{"permissionRefusalsMendedByTheFirstKey",
                    {{"k2", "isv"}, {"k3", "isv"}},
                    {},
                    3,
                    "520000067707",
                    2,
                    copy::FetchOutcome::Good,
                    {"k2", "k3", "k1"},
                    "",
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemFetchTest, AStopDuringTheBusyWaitReturnsAtOnce) {
    shared.credentials = {{"k1", "s1"}};
    ASSERT_TRUE(sandbox->setFailure("k1", "always"));
    settings.busyWaitMilliseconds = 60'000;
    std::thread stopper([&] {
        // Wait until the worker is in its pause, then stop the run.
        while (logText().find("淘宝接口忙") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stopRun();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(copy::fetchItemRecord(*context, document, firstItemId(), settings));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k1"}));
}

TEST_F(ItemFetchTest, EmptyAnswersAndUnusableCredentialsCountAsGood) {
    // A credential without a secret gives no address and so an empty answer; nothing is asked of the network.
    shared.credentials = {{"k1", ""}};
    ASSERT_TRUE(copy::fetchItemRecord(*context, document, firstItemId(), settings));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(document.ChildCount("@1"), 0);
}

TEST_F(ItemFetchTest, AStoppedRunFetchesNothing) {
    stopRun();
    EXPECT_FALSE(copy::fetchItemRecord(*context, document, firstItemId(), settings));
    EXPECT_TRUE(keys.empty());
}

} // namespace

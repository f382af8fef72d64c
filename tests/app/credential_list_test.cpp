/*
 * Loads the credential list from documents served by a local sandbox and checks the credentials,
 * the starting position and what the splash was told. Each table case writes its document to disk,
 * starts a sandbox on it and calls the loader through the headless UI thread. A separate test
 * points the loader at a port without a listener and expects a count of 0 and no message box.
 */
#include "app/credential_list.h"
#include "shell/headless_ui_thread.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace quillop;
using quillop::testing::SandboxProcess;
using quillop::testing::TempDir;
using quillop::testing::u;

namespace {

// Keeps the calls in order, so that a test can look at the first and last status and at the exact
// series of percentages.
class RecordingSplash : public app::SplashPort {
public:
    void setStatus(const std::string& text) override { statuses.push_back(u(text)); }
    void setProgress(int percent) override { progress.push_back(percent); }
    std::vector<std::string> statuses;
    std::vector<int> progress;
};

// `expected` lists the credentials in document order; it is empty where nothing may be loaded.
struct DocumentCase {
    const char* name;
    std::string document;
    std::vector<shell::AppCredential> expected;
};

void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.name;
}

class CredentialListTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(CredentialListTest, ReadsTheDirectChildrenOfTheDocumentElement) {
    const auto& c = GetParam();
    TempDir dir;
    std::ofstream(dir.file("app2.xml")) << c.document;
    SandboxProcess sandbox({"--credentials-document", dir.file("app2.xml")});
    ASSERT_TRUE(sandbox.running()) << sandbox.error();

    shell::HeadlessUiThread ui;
    shell::SharedState shared;
    // The base ends in a slash and the path asked for brings its own, which gives the doubled
    // slash looked for in the log below.
    shared.hosts.vendorServiceBase = sandbox.url("vendor", "/qzmv_api/");
    RecordingSplash splash;
    const int loaded = ui.call([&] { return app::loadCredentialList(shared, splash); });

    ASSERT_EQ(loaded, static_cast<int>(c.expected.size()));
    // Stops the test on a wrong size, so that the loop does not index past the end.
    ASSERT_EQ(shared.credentials.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(shared.credentials[i].appKey, c.expected[i].appKey) << i;
        EXPECT_EQ(shared.credentials[i].appSecret, c.expected[i].appSecret) << i;
    }
    // Positions count from 1, and this start value is expected even when the list came out empty.
    EXPECT_EQ(shared.currentCredential, 1);
    ASSERT_FALSE(splash.statuses.empty());
    EXPECT_EQ(splash.statuses.front(), "正在加载预定信息--");
    // Exactly one progress call is allowed, whether or not the load succeeds.
    EXPECT_EQ(splash.progress, std::vector<int>{65});
    // The request path holds two slashes in a row.
    EXPECT_NE(sandbox.requestLog().find("/qzmv_api//app2.xml"), std::string::npos);

    if (c.expected.empty()) {
        EXPECT_EQ(splash.statuses.back(), "预定信息 加载失败，请重新启动--");
    }
    // The front ends tell the user; the stage itself shows nothing.
    EXPECT_TRUE(ui.messages().empty());
}

// An element without a secret is kept with an empty one. In `wrapperChild` the only direct child
// is `list`, which has neither attribute, so one blank credential comes out and not k1 and k2.
// `namesDiffer` shows that element names, attribute order and extra attributes do not matter. The
// last three documents give no credentials at all.
INSTANTIATE_TEST_SUITE_P(
    Documents, CredentialListTest,
    ::testing::Values(
        DocumentCase{"thirdWithoutSecret",
                     "<?xml version=\"1.0\" encoding=\"gb2312\"?><apps><app appkey=\"k1\" appsecret=\"s1\"/>"
                     "<app appkey=\"k2\" appsecret=\"s2\"/><app appkey=\"k3\"/></apps>",
                     {{"k1", "s1"}, {"k2", "s2"}, {"k3", ""}}},
        DocumentCase{"wrapperChild",
                     "<apps><list><app appkey=\"k1\" appsecret=\"s1\"/><app appkey=\"k2\" appsecret=\"s2\"/></list>"
                     "</apps>",
                     {{"", ""}}},
        DocumentCase{"namesDiffer",
                     "<r><a appkey=\"k1\" appsecret=\"s1\" x=\"1\">text</a><b appsecret=\"s2\" appkey=\"k2\"/></r>",
                     {{"k1", "s1"}, {"k2", "s2"}}},
        DocumentCase{"emptyAnswer", "", {}}, DocumentCase{"noChildren", "<apps></apps>", {}},
        DocumentCase{"notXml", "service unavailable", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialList, AnUnreachableVendorServiceEndsStartUp) {
    // A port that was just free: nothing listens there.
    int port;
    {
        SandboxProcess sandbox;
        ASSERT_TRUE(sandbox.running());
        port = sandbox.port();
    }
    shell::HeadlessUiThread ui;
    shell::SharedState shared;
    shared.hosts.vendorServiceBase = "http://127.0.0.1:" + std::to_string(port) + "/qzmv_api/";
    RecordingSplash splash;
    // An unreachable service gives the same 0 as a document without credentials, so the caller
    // needs to test only the count.
    EXPECT_EQ(ui.call([&] { return app::loadCredentialList(shared, splash); }), 0);
    EXPECT_TRUE(ui.messages().empty());
}

} // namespace

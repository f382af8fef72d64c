// quillop-cli credentials and a copy run on the seller's own keys, against a sandbox without a vendor service.

#include "support/child_process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

// Belongs to sellerkey in the sandbox's key file. The tests add the key with this secret and then
// search output, request log and files for the text.
constexpr const char* kSecret = "TOPsecret4242seller";

// The sandbox runs without a vendor service, so a test that needs a key has to add it through the
// credentials command first.
class CliCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.file("keys.txt")) << "sellerkey " << kSecret << "\nsecond secondsecret\n";
        sandbox = std::make_unique<SandboxProcess>(std::vector<std::string>{
            "--no-vendor-service", "--credentials", dir.file("keys.txt"), "--list-file", dir.file("catalog.txt")});
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        fs::create_directories(dir.file("run/options"));
        std::ofstream(dir.file("run/options/hosts.ini")) << sandbox->hostSettings();
    }
    // The words {"add", "k1"} become credentials add k1 --run-dir and the run folder. input is
    // what the program gets on stdin; an empty string is input without content, nullopt is no
    // input given. Both output streams are appended to everything, which the tests search for
    // secrets.
    ProcessResult credentials(std::vector<std::string> words, const std::optional<std::string>& input = {}) {
        words.insert(words.begin(), "credentials");
        words.push_back("--run-dir");
        words.push_back(dir.file("run"));
        ProcessResult r = runProcess(cliProgram(), words, std::chrono::seconds(60), input);
        everything += r.out + r.err;
        return r;
    }
    std::string credentialFile() const { return dir.file("run/options/credentials/appkeys.txt"); }

    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
    // Every byte the command line wrote in the test.
    std::string everything;
};

TEST_F(CliCredentialsTest, SubcommandsManageTheFileAndSayHowTheyEnded) {
    EXPECT_EQ(credentials({"list"}).exitCode, 0) << "no file yet: an empty list";
    ASSERT_EQ(credentials({"add", "k1"}, "s1secret\n").exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(credentialFile().c_str(), &st), 0);
    // The mask covers the set-id and sticky bits besides the nine permission bits, so the file
    // must be readable and writable for its owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(credentials({"add", "k2"}, "s2secret").exitCode, 0) << "a last line without LF";

    // Exit code 1 marks a proper command that is refused for its key or secret, 2 a command line
    // of the wrong shape, such as a secret passed as an argument.
    const struct {
        const char* name;
        std::vector<std::string> words;
        std::optional<std::string> input;
        int exitCode;
    } cases[] = {
        {"keyGivenTwice", {"add", "k1"}, "other\n", 1},
        {"emptySecret", {"add", "k3"}, "\n", 1},
        {"noInputAtAll", {"add", "k3"}, "", 1},
        {"unknownKeyRemoved", {"remove", "k9"}, {}, 1},
        {"unknownKeyTested", {"test", "k9"}, {}, 1},
        {"secretAsArgument", {"add", "k3", "s3"}, {}, 2},
        {"addWithoutKey", {"add"}, {}, 2},
        {"noAction", {}, {}, 2},
        {"unknownAction", {"show"}, {}, 2},
        {"listWithKey", {"list", "k1"}, {}, 2},
        {"unknownOption", {"list", "--secret", "x"}, {}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(credentials(c.words, c.input).exitCode, c.exitCode) << c.name;
    }
    // Still the two keys in the order they were added: none of the refused commands above changed
    // the file.
    ProcessResult listed = credentials({"list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, "k1\nk2\n");

    EXPECT_EQ(credentials({"remove", "k1"}).exitCode, 0);
    EXPECT_EQ(credentials({"list"}).out, "k2\n");
    EXPECT_EQ(everything.find("s1secret"), std::string::npos) << everything;
    EXPECT_EQ(everything.find("s2secret"), std::string::npos) << everything;
}

TEST_F(CliCredentialsTest, ADamagedFileIsReportedWithItsLineAndLeftAlone) {
    fs::create_directories(dir.file("run/options/credentials"));
    // The second line already gave k1 its secret, so the third is a secret without a key, and the
    // error has to name that line. The four subcommands must refuse such a file and leave its
    // bytes as they are.
    const std::string damaged = "appkey=k1\nappsecret=s1\nappsecret=orphan\n";
    std::ofstream(credentialFile()) << damaged;
    for (const auto& words : {std::vector<std::string>{"list"}, {"add", "k2"}, {"remove", "k1"}, {"test"}}) {
        const ProcessResult r = credentials(words, "s2\n");
        EXPECT_EQ(r.exitCode, 1) << words.front();
        EXPECT_NE(r.err.find(credentialFile() + " 第 3 行"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(credentialFile()), damaged);
    EXPECT_EQ(everything.find("orphan"), std::string::npos);
}

TEST_F(CliCredentialsTest, TestGivesThePlatformsVerdictOnEachKey) {
    ASSERT_EQ(credentials({"add", "sellerkey"}, std::string(kSecret) + "\n").exitCode, 0);
    ProcessResult r = credentials({"test", "sellerkey"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // rfind with start 0 can match just at the beginning, so this checks that the output starts
    // with the text.
    EXPECT_EQ(r.out.rfind("sellerkey: 通过", 0), 0u) << r.out;

    // The sandbox knows this key under another secret, so the signature is refused, while stranger
    // below is a key it does not know at all; the two verdicts differ.
    ASSERT_EQ(credentials({"add", "second"}, "notthesecret\n").exitCode, 0);
    r = credentials({"test", "second"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("second: 签名被拒绝"), std::string::npos) << r.out;

    ASSERT_EQ(credentials({"add", "stranger"}, "anything\n").exitCode, 0);
    r = credentials({"test"});
    EXPECT_EQ(r.exitCode, 1) << "not every key was accepted";
    EXPECT_NE(r.out.find("stranger: App Key 被拒绝：Invalid app Key"), std::string::npos) << r.out;

    // A gateway that does not answer.
    std::ofstream(dir.file("run/options/hosts.ini")) << "[HOSTS]\r\napiGatewayHost=127.0.0.1:1\r\n";
    r = credentials({"test", "sellerkey"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("sellerkey: 没有应答"), std::string::npos) << r.out;
    EXPECT_EQ(everything.find(kSecret), std::string::npos);
}

TEST_F(CliCredentialsTest, CopyStartsWithoutAnyCredentialOnlyToNameTheWayOut) {
    // The first 200 bytes are enough of a list, even if they end inside a row, because the run has
    // to stop before it downloads an item.
    std::ofstream(dir.file("list.txt")) << readFile(dir.file("catalog.txt")).substr(0, 200);
    const ProcessResult r =
        runProcess(cliProgram(), {"copy", "--list", dir.file("list.txt"), "--run-dir", dir.file("run")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("预定信息 加载失败，请重新启动--\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir.file("run/options/hosts.ini")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quillop-cli credentials add"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliCredentialsTest, ACopyRunOnLocalCredentialsKeepsTheSecretOutOfEverything) {
    ASSERT_EQ(credentials({"add", "sellerkey"}, std::string(kSecret) + "\n").exitCode, 0);
    // Five items of the catalog.
    const std::string catalog = readFile(dir.file("catalog.txt"));
    std::size_t end = 0;
    // end moves just past each CR LF found, so after five rounds it marks the end of the fifth
    // row. The catalog needs at least five lines.
    for (int i = 0; i < 5; ++i) {
        end = catalog.find("\r\n", end) + 2;
    }
    std::ofstream(dir.file("list.txt")) << catalog.substr(0, end);
    const ProcessResult r = runProcess(cliProgram(), {"copy", "--list", dir.file("list.txt"), "--save",
                                                      dir.file("run/items.csv"), "--run-dir", dir.file("run")});
    // This run does not go through credentials(), so its output is added here for the search
    // below.
    everything += r.out + r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("成功下载： 5\n"), std::string::npos) << r.out;
    const std::string requests = sandbox->requestLog();
    EXPECT_EQ(requests.find("app2.xml"), std::string::npos) << "the vendor service was asked";
    EXPECT_NE(requests.find("sellerkey\tok"), std::string::npos) << requests;

    EXPECT_EQ(everything.find(kSecret), std::string::npos);
    EXPECT_EQ(requests.find(kSecret), std::string::npos);
    int searched = 0;
    // The credential file is the one place under the run folder where the secret may stand.
    // Counting the searched files guards against a loop that looked at nothing, and the last
    // check, that the credential file does hold the secret, shows that the search text is the
    // right one.
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("run"))) {
        if (!entry.is_regular_file() || entry.path() == credentialFile()) {
            continue;
        }
        ++searched;
        EXPECT_EQ(readFile(entry.path().string()).find(kSecret), std::string::npos) << entry.path();
    }
    EXPECT_GT(searched, 5) << "the import file, the settings and the pictures";
    EXPECT_NE(readFile(credentialFile()).find(kSecret), std::string::npos);
}

} // namespace

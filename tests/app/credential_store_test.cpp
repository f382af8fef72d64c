/*
 * Parses credential text from strings, saves credential lists under a temporary run directory, and
 * loads them at start-up next to a sandbox that plays the vendor service. The parser's state
 * drives everything after it: a loaded file supplies the keys, an empty or missing one hands over
 * to the vendor service, and a damaged one stops the load with a message naming path and line. The
 * start-up tests share one fixture, whose request log shows whether the vendor service was
 * contacted.
 */
#include "app/credential_list.h"
#include "app/credential_store.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillop;
using quillop::testing::readFile;
using quillop::testing::SandboxProcess;
using quillop::testing::TempDir;
using quillop::testing::u;
namespace fs = std::filesystem;

namespace {

// Loading a credential list requires a splash port; this one drops status and progress, so the
// tests see nothing but the resulting state.
class QuietSplash : public app::SplashPort {
public:
    void setStatus(const std::string&) override {}
    void setProgress(int) override {}
};

// Returns 0 when stat fails, so a missing path fails a comparison with 0700 or 0600 instead of
// passing unnoticed. The mask drops the file type but keeps the setuid, setgid and sticky bits, so
// a stray one also breaks equality.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

// Creates the parent folders first, because the run directory of a test may not exist yet. The
// stream is a temporary, closed at the end of its statement, so the bytes can be read back by the
// next call. Binary mode keeps them as given.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CredentialFile, ReadsEntriesInOrderAroundCommentsAndBlankLines) {
    // Mixes CRLF and LF, blanks around a name and its value, and a last line without a line end.
    // The comment between appkey=k2 and its secret must not break up the pair.
    const auto file = app::parseCredentialFile("# mine\r\n\r\nappkey=k1\r\n  appsecret = s1 \r\n"
                                               "appkey=k2\n# the shop's second\nappsecret=s2");
    ASSERT_EQ(file.state, app::CredentialFile::State::Loaded);
    ASSERT_EQ(file.entries.size(), 2u);
    EXPECT_EQ(file.entries[0].appKey, "k1");
    EXPECT_EQ(file.entries[0].appSecret, "s1");
    EXPECT_EQ(file.entries[1].appKey, "k2");
    EXPECT_EQ(file.entries[1].appSecret, "s2");
    EXPECT_EQ(app::parseCredentialFile("# nothing yet\n\n").state, app::CredentialFile::State::Empty);
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the "a" of appkey is one. The secret "a=b=" shows that only the first "=" of a line
    // separates name from value.
    const auto marked = app::parseCredentialFile("\xEF\xBB\xBF"
                                                 "appkey=k1\nappsecret=a=b=\n");
    ASSERT_EQ(marked.entries.size(), 1u) << "a byte-order mark is no content";
    EXPECT_EQ(marked.entries[0].appSecret, "a=b=");
    // What the store writes reads back the same.
    const auto again = app::parseCredentialFile(app::formatCredentialFile(file.entries));
    ASSERT_EQ(again.entries.size(), 2u);
    EXPECT_EQ(again.entries[1].appSecret, "s2");
}

// One unacceptable file: name becomes the test's suffix, and line is the line, counted from 1,
// that the parser has to blame.
struct DamagedCase {
    const char* name;
    std::string bytes;
    int line;
};

// GoogleTest picks this overload when it prints a parameter; the name alone keeps raw bytes such
// as NUL out of the test output.
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedCredentialFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedCredentialFile, IsNeverHalfLoadedAndNamesItsLine) {
    const auto& c = GetParam();
    const auto file = app::parseCredentialFile(c.bytes);
    EXPECT_EQ(file.state, app::CredentialFile::State::Damaged);
    // Several cases begin with a complete k1/s1 pair, so an empty list here means that good
    // entries ahead of the damage are dropped too.
    EXPECT_TRUE(file.entries.empty());
    EXPECT_EQ(file.line, c.line);
    EXPECT_FALSE(file.reason.empty());
    // The message names the path and the line, and quotes nothing of the file (a secret may stand there).
    const std::string message = u(app::credentialFileProblemMessage("/run/options/credentials/appkeys.txt", file));
    EXPECT_NE(message.find("/run/options/credentials/appkeys.txt 第 " + std::to_string(c.line) + " 行"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedCredentialFile,
    ::testing::Values(DamagedCase{"garbage", "appkey=k1\nappsecret=s1\nhello SECRET\n", 3},
                      DamagedCase{"halfEntryAtTheEnd", "appkey=k1\nappsecret=s1\nappkey=k2\n", 3},
                      DamagedCase{"keyFollowedByKey", "appkey=k1\nappkey=k2\nappsecret=SECRET\n", 1},
                      DamagedCase{"secretWithoutKey", "# first\nappsecret=SECRET\n", 2},
                      DamagedCase{"emptyKey", "appkey=\nappsecret=SECRET\n", 1},
                      DamagedCase{"emptySecret", "appkey=k1\nappsecret=\n", 2},
                      DamagedCase{"duplicateKey", "appkey=k1\nappsecret=s1\nappkey=k1\nappsecret=SECRET\n", 3},
                      DamagedCase{"blankInsideSecret", "appkey=k1\nappsecret=SEC RET\n", 2},
                      DamagedCase{"nulByte", std::string("appkey=k1\nappsecret=s1\n\0\0\n", 25), 3},
                      DamagedCase{"notUtf8", "appkey=k1\nappsecret=s1\n# \xB5\xC4\xFF\n", 3},
                      DamagedCase{"binary", "\x89PNG\r\n\x1A\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty string means the entry may be added; anything else is the problem found. The refused
// entries mirror the duplicateKey, emptyKey, emptySecret and blankInsideSecret files, so an entry
// accepted here should not make the saved file unreadable.
TEST(CredentialFile, NewEntriesAreCheckedAsTheFileIs) {
    const shell::CredentialList entries{{"k1", "s1"}};
    EXPECT_EQ(app::credentialEntryProblem(entries, "k2", "s2"), "");
    EXPECT_NE(app::credentialEntryProblem(entries, "k1", "s2"), "") << "a key given twice";
    EXPECT_NE(app::credentialEntryProblem(entries, "", "s2"), "");
    EXPECT_NE(app::credentialEntryProblem(entries, "k2", ""), "");
    EXPECT_NE(app::credentialEntryProblem(entries, "k2", "s 2"), "");
}

// The umask of the whole process, restored at the end.
class PermissiveUmask {
public:
    // umask returns the previous mask, kept for the destructor. With a mask of 0 the system strips
    // no permission bits, so the 0700 and 0600 expected by the test can only come from the modes
    // the store itself sets.
    PermissiveUmask() : saved_(::umask(0)) {}
    ~PermissiveUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(CredentialStore, FolderAndFileAreTheOwnersOnlyWhateverTheUmask) {
    TempDir dir;
    PermissiveUmask umask;
    std::string failure;
    ASSERT_TRUE(app::saveCredentialFile(dir.path(), {{"k1", "s1"}}, failure)) << u(failure);
    const std::string folder = app::credentialFolderPath(dir.path());
    const std::string path = app::credentialFilePath(dir.path());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);

    // A folder and a file opened up by hand are closed again by the next save.
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(app::saveCredentialFile(dir.path(), {{"k1", "s1"}, {"k2", "s2"}}, failure)) << u(failure);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(app::readCredentialFile(path).entries.size(), 2u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The second line lacks its "=", which makes the file damaged. Saving must therefore judge the old
// file before replacing it, and set its bytes aside unchanged; the copy is limited to 0600 as
// well, because it can still hold secrets.
TEST(CredentialStore, ADamagedFileIsKeptBesideTheNewOne) {
    TempDir dir;
    const std::string path = app::credentialFilePath(dir.path());
    writeFile(path, "appkey=k1\nappsecret\n");
    std::string failure;
    ASSERT_TRUE(app::saveCredentialFile(dir.path(), {{"k9", "s9"}}, failure)) << u(failure);
    EXPECT_EQ(readFile(path + ".damaged"), "appkey=k1\nappsecret\n");
    EXPECT_EQ(modeOf(path + ".damaged"), 0600u);
    const auto file = app::readCredentialFile(path);
    ASSERT_EQ(file.state, app::CredentialFile::State::Loaded);
    EXPECT_EQ(file.entries[0].appKey, "k9");
}

// A regular file in the folder's place makes creation fail for every user, while a folder without
// write permission would not stop a test run as root.
TEST(CredentialStore, AnUnwritableRunDirectoryIsReported) {
    TempDir dir;
    writeFile(dir.file("options/credentials"), "a file where the folder belongs");
    std::string failure;
    EXPECT_FALSE(app::saveCredentialFile(dir.path(), {{"k1", "s1"}}, failure));
    EXPECT_NE(u(failure).find("options/credentials"), std::string::npos) << u(failure);
}

// Start-up against a sandbox whose vendor service hands out v1 and v2.
class CredentialSourceTest : public ::testing::Test {
protected:
    // The key file is written before the sandbox starts, because its path goes on the command
    // line. The run directory is only named, not created, so by default a test begins without a
    // local file.
    void SetUp() override {
        std::ofstream(dir.file("keys.txt")) << "v1 vs1\nv2 vs2\n";
        sandbox = std::make_unique<SandboxProcess>(std::vector<std::string>{"--credentials", dir.file("keys.txt")});
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        shared.runDirectory = dir.file("run");
        shared.hosts.vendorServiceBase = sandbox->url("vendor", "/qzmv_api/");
    }
    // The log keeps growing over a test, so asking twice needs resetRequestLog in between.
    bool vendorAsked() const { return sandbox->requestLog().find("app2.xml") != std::string::npos; }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& c : shared.credentials) {
            k.push_back(c.appKey);
        }
        return k;
    }

    // Members are destroyed in reverse order, so the sandbox goes before the folder holding its
    // key file.
    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
    shell::SharedState shared;
    QuietSplash splash;
};

TEST_F(CredentialSourceTest, TheLocalListIsUsedAndTheVendorServiceNotAsked) {
    writeFile(app::credentialFilePath(shared.runDirectory), "appkey=l1\nappsecret=ls1\nappkey=l2\nappsecret=ls2\n");
    app::CredentialFile local;
    // The result is the number of credentials loaded, and local receives the parsed file so that
    // the caller can look at its state.
    EXPECT_EQ(app::loadCredentialList(shared, splash, &local), 2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"l1", "l2"}));
    EXPECT_EQ(shared.currentCredential, 1);
    EXPECT_EQ(local.state, app::CredentialFile::State::Loaded);
    EXPECT_FALSE(vendorAsked()) << sandbox->requestLog();
}

TEST_F(CredentialSourceTest, AMissingOrEmptyFileLeavesItToTheVendorService) {
    EXPECT_EQ(app::loadCredentialList(shared, splash), 2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_TRUE(vendorAsked());

    // Both the list and the log are emptied, otherwise the second half could pass on what the
    // first load left behind.
    shared.credentials.clear();
    ASSERT_TRUE(sandbox->resetRequestLog());
    writeFile(app::credentialFilePath(shared.runDirectory), "# no keys yet\n");
    EXPECT_EQ(app::loadCredentialList(shared, splash), 2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_TRUE(vendorAsked());
}

TEST_F(CredentialSourceTest, ADamagedFileStopsStartUpWithoutAskingTheVendorService) {
    writeFile(app::credentialFilePath(shared.runDirectory), "appkey=l1\nappsecret=ls1\nappsecret=ls2\n");
    app::CredentialFile local;
    EXPECT_EQ(app::loadCredentialList(shared, splash, &local), 0);
    EXPECT_TRUE(shared.credentials.empty());
    EXPECT_FALSE(vendorAsked());
    const std::string detail = u(app::credentialLoadFailureDetail(shared, local));
    EXPECT_NE(detail.find(app::credentialFilePath(shared.runDirectory) + " 第 3 行"), std::string::npos) << detail;
}

TEST_F(CredentialSourceTest, WithoutAnyCredentialTheDetailNamesTheHostsFileAndTheVendorBase) {
    SandboxProcess withoutVendor({"--no-vendor-service"});
    ASSERT_TRUE(withoutVendor.running()) << withoutVendor.error();
    writeFile(dir.file("run/options/hosts.ini"), withoutVendor.hostSettings());
    shared.hosts.vendorServiceBase = withoutVendor.url("vendor", "/qzmv_api/");
    app::CredentialFile local;
    EXPECT_EQ(app::loadCredentialList(shared, splash, &local), 0);
    std::string detail = u(app::credentialLoadFailureDetail(shared, local));
    EXPECT_NE(detail.find(dir.file("run/options/hosts.ini")), std::string::npos) << detail;
    EXPECT_NE(detail.find("vendorServiceBase = " + withoutVendor.url("vendor", "/qzmv_api/")), std::string::npos)
        << detail;

    // Only the file changes; shared still holds the old base address. The message about an empty
    // value thus shows that the detail takes vendorServiceBase from hosts.ini on disk.
    writeFile(dir.file("run/options/hosts.ini"), "[HOSTS]\r\nvendorServiceBase=\r\n");
    detail = u(app::credentialLoadFailureDetail(shared, local));
    EXPECT_NE(detail.find("vendorServiceBase 为空"), std::string::npos) << detail;
}

} // namespace

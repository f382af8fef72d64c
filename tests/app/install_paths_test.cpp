/*
 * Checks how the program finds its folders: the user's documents and data folders from the
 * environment and user-dirs.dirs, then the run and save folders chosen from them. The fixtures
 * build on each other, first a private home folder, then a program folder that becomes an
 * installation once a hosts template is put in its prefix. The remaining tests drive the copying
 * of that template through replaceable link and rename calls, which imitate file systems lacking
 * either and other starts running at the same moment. The rule behind them is that a file already
 * in place stays as it is and nobody reads a half-written one.
 */
#include "app/install_paths.h"
#include "support/gbk.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <vector>

using namespace quillop;
using quillop::testing::g;
using quillop::testing::readFile;
using quillop::testing::ScopedEnvironment;
using quillop::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// text is the whole content of a user-dirs.dirs file, and an empty expected means that it yields
// no usable setting.
struct UserDirsCase {
    const char* name;
    std::string text;
    std::string expected; // "~" stands for the home folder
};

void PrintTo(const UserDirsCase& c, std::ostream* os) {
    *os << c.name;
}

class DocumentsSettingTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(DocumentsSettingTest, ReadsTheDocumentsLineOfUserDirs) {
    const auto& c = GetParam();
    std::string expected = c.expected;
    // Replaces just the leading "~": "~/Paper" becomes "/home/seller/Paper" and "~" alone becomes
    // "/home/seller". Absolute and empty expectations pass through unchanged.
    if (expected.starts_with("~")) {
        expected = "/home/seller" + expected.substr(1);
    }
    EXPECT_EQ(app::documentsFolderSetting(c.text, "/home/seller"), expected);
}

// A value counts only if it is quoted and, once $HOME is replaced, absolute; others give an empty
// result. Absolute also loses its trailing slash, and EscapedCharacters its backslashes.
// OtherFolderOnly guards against matching a mere prefix, since XDG_DOCUMENTSX_DIR begins like the
// wanted name.
INSTANTIATE_TEST_SUITE_P(
    Lines, DocumentsSettingTest,
    ::testing::Values(
        UserDirsCase{"UnderHome", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
                     "~/Documents"},
        UserDirsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"/srv/papers/\"\n", "/srv/papers"},
        UserDirsCase{"HomeItself", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", "~"},
        UserDirsCase{"EscapedCharacters", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "~/My \"Docs\""},
        UserDirsCase{"CommentedOutAndIndented", "# XDG_DOCUMENTS_DIR=\"/old\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Paper\"\r\n",
                     "~/Paper"},
        UserDirsCase{"LaterLineWins", "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"", "/second"},
        UserDirsCase{"RelativeIsIgnored", "XDG_DOCUMENTS_DIR=\"Documents\"\n", ""},
        UserDirsCase{"UnquotedIsIgnored", "XDG_DOCUMENTS_DIR=$HOME/Documents\n", ""},
        UserDirsCase{"OtherFolderOnly", "XDG_DOCUMENTSX_DIR=\"/x\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A home folder and XDG variables of a test's own, with nothing set that the test does not set.
class UserFoldersTest : public ::testing::Test {
protected:
    // Without the two unsets, a desktop session that defines these variables would lead the
    // lookups to the real user's folders instead of the defaults below home.
    void SetUp() override {
        fs::create_directories(home());
        env.set("HOME", home());
        env.unset("XDG_DATA_HOME");
        env.unset("XDG_CONFIG_HOME");
    }
    std::string home() const { return dir.file("home"); }

    TempDir dir;
    ScopedEnvironment env;
};

// A relative XDG_DATA_HOME counts as if it were not set. The last value ends in a slash, which
// must not show up doubled in front of "quillop".
TEST_F(UserFoldersTest, DataFolderFollowsAnAbsoluteXdgDataHomeOnly) {
    EXPECT_EQ(app::userDataFolder(), home() + "/.local/share/quillop");
    env.set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(app::userDataFolder(), home() + "/.local/share/quillop");
    env.set("XDG_DATA_HOME", dir.file("data/"));
    EXPECT_EQ(app::userDataFolder(), dir.file("data/quillop"));
}

TEST_F(UserFoldersTest, DocumentsFolderFallsBackToDocumentsThenHome) {
    // SetUp creates nothing inside the home folder, so the last fallback, home itself, is what
    // remains.
    EXPECT_EQ(app::documentsFolder(), home());
    fs::create_directories(home() + "/Documents");
    EXPECT_EQ(app::documentsFolder(), home() + "/Documents");

    // user-dirs.dirs in ~/.config, or in an absolute XDG_CONFIG_HOME; a folder it names that does not exist is
    // passed over.
    fs::create_directories(home() + "/.config");
    std::ofstream(home() + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(app::documentsFolder(), home() + "/Documents");
    fs::create_directories(home() + "/Papers");
    EXPECT_EQ(app::documentsFolder(), home() + "/Papers");

    fs::create_directories(dir.file("config"));
    fs::create_directories(dir.file("elsewhere"));
    std::ofstream(dir.file("config/user-dirs.dirs")) << "XDG_DOCUMENTS_DIR=\"" << dir.file("elsewhere") << "\"\n";
    // The file in ~/.config still names Papers, which exists by now, so getting "elsewhere" proves
    // that XDG_CONFIG_HOME replaces that place rather than adding a later one.
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    EXPECT_EQ(app::documentsFolder(), dir.file("elsewhere"));
}

TEST_F(UserFoldersTest, ChineseDocumentsFolderComesBackInGbk) {
    // What xdg-user-dirs writes for a Chinese desktop; the file is UTF-8, the core's paths are GBK.
    fs::create_directories(home() + "/文档");
    fs::create_directories(home() + "/.config");
    std::ofstream(home() + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n";
    // On disk the folder exists only under its UTF-8 name. A search for the GBK spelling would
    // find nothing and fall back to home, so the conversion belongs to the result, not to the
    // check for existence.
    EXPECT_EQ(app::documentsFolder(), g(home() + "/文档"));
}

// A program folder inside a prefix whose share/<id>/hosts.ini exists.
class RunPlaceTest : public UserFoldersTest {
protected:
    // The base SetUp has to run first, as it unsets XDG_DATA_HOME. The data folder is named but
    // not created, so a test can tell from its existence whether chooseRunPlace touched it.
    void SetUp() override {
        UserFoldersTest::SetUp();
        fs::create_directories(programFolder());
        env.set("XDG_DATA_HOME", dir.file("data"));
    }
    std::string programFolder() const { return dir.file("prefix/bin"); }
    // The presence of this template is what makes the program count as installed. lexically_normal
    // resolves any ".." in the path as text before the parent folders are created.
    void install(const std::string& hostsTemplate) {
        const fs::path target = fs::path(app::installedHostsTemplate(programFolder())).lexically_normal();
        fs::create_directories(target.parent_path());
        std::ofstream(target) << hostsTemplate;
    }
    // Uses EXPECT_TRUE because the fatal ASSERT macros work only in functions returning void;
    // after a failure the caller still receives the place as it stands.
    app::RunPlace choose(const std::string& runDirectoryOption = "") {
        app::RunPlace place;
        std::string error;
        EXPECT_TRUE(app::chooseRunPlace(programFolder(), runDirectoryOption, place, error)) << error;
        return place;
    }
};

TEST_F(RunPlaceTest, BuildTreeKeepsEverythingInTheProgramFolder) {
    const app::RunPlace place = choose();
    EXPECT_EQ(place.runDirectory, programFolder());
    EXPECT_EQ(place.saveFolder, programFolder());
    EXPECT_FALSE(place.installed);
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

// The template is present, so only the option keeps this from being an installed run, and the
// user's data folder must not even be created.
TEST_F(RunPlaceTest, RunDirOptionWinsOverAnInstallation) {
    install("[HOSTS]\n");
    const app::RunPlace place = choose(dir.file("run"));
    EXPECT_EQ(place.runDirectory, dir.file("run"));
    EXPECT_EQ(place.saveFolder, dir.file("run"));
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

TEST_F(RunPlaceTest, InstalledProgramUsesTheUserFoldersAndCopiesTheTemplateOnce) {
    install("[HOSTS]\r\napiGatewayHost=gw.example\r\n");
    fs::create_directories(home() + "/Documents");
    app::RunPlace place = choose();
    EXPECT_TRUE(place.installed);
    EXPECT_EQ(place.runDirectory, dir.file("data/quillop"));
    EXPECT_EQ(place.saveFolder, home() + "/Documents");
    EXPECT_TRUE(fs::is_directory(dir.file("data/quillop/options")));
    EXPECT_EQ(readFile(dir.file("data/quillop/options/hosts.ini")), "[HOSTS]\r\napiGatewayHost=gw.example\r\n");
    // Only the copy, no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("data/quillop/options")), fs::directory_iterator()), 1);

    // Opening the stream truncates the copy, which now plays the user's edited file. The second
    // choose must come to the same folder without restoring the template.
    std::ofstream(dir.file("data/quillop/options/hosts.ini")) << "[HOSTS]\r\napiGatewayHost=mine\r\n";
    place = choose();
    EXPECT_EQ(place.runDirectory, dir.file("data/quillop"));
    EXPECT_EQ(readFile(dir.file("data/quillop/options/hosts.ini")), "[HOSTS]\r\napiGatewayHost=mine\r\n");
}

// With a regular file as XDG_DATA_HOME, no folder can be made below it. The error has to name the
// full options path, so that the user sees which folder is meant.
TEST_F(RunPlaceTest, InstalledProgramReportsADataFolderItCannotMake) {
    install("[HOSTS]\n");
    std::ofstream(dir.file("blocker")) << "a file where a folder should be";
    env.set("XDG_DATA_HOME", dir.file("blocker"));
    app::RunPlace place;
    std::string error;
    EXPECT_FALSE(app::chooseRunPlace(programFolder(), "", place, error));
    EXPECT_NE(error.find(dir.file("blocker/quillop/options")), std::string::npos) << error;
}

// The first start on a file system without hard links (vfat, exFAT, some FUSE folders) still gets its copy.
struct PlacingCase {
    const char* name;
    // The link call comes first and the no-replace rename second; if both fail, the copy is
    // written into a new file at the target.
    app::PlacingCalls calls;
    std::string expected; // "template" or what another start put there first
};

void PrintTo(const PlacingCase& c, std::ostream* os) {
    *os << c.name;
}

// EPERM is what link reports on Linux when the file system has no hard links.
int noLink(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// EINVAL is what a rename with the no-replace flag gives where the file system does not know the
// flag.
int noRename(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

// Another start puts its copy in place while this one still looks for a way to.
int anotherStartMeanwhile(const char*, const char* to) {
    // The file appears although the call reports plain failure, not EEXIST, so the copier learns
    // of it only in its next step, which must not overwrite it.
    std::ofstream(to) << "theirs";
    errno = EPERM;
    return -1;
}

class PlacingTest : public ::testing::TestWithParam<PlacingCase> {
protected:
    TempDir dir;
};

TEST_P(PlacingTest, CopiesOnceAndLeavesNoTemporary) {
    const PlacingCase& c = GetParam();
    std::ofstream(dir.file("template.ini")) << "template";
    fs::create_directories(dir.file("options"));
    // The result is true as well when another start's file is found in place: the target exists,
    // whoever wrote it.
    ASSERT_TRUE(app::copyUnlessPresent(dir.file("template.ini"), dir.file("options/hosts.ini"), c.calls));
    EXPECT_EQ(readFile(dir.file("options/hosts.ini")), c.expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("options")), fs::directory_iterator()), 1);

    // A file that is there, the user's own, is never replaced.
    std::ofstream(dir.file("options/hosts.ini")) << "mine";
    // anotherStartMeanwhile would truncate the target if it were called, so "mine" in those cases
    // shows that an existing file ends the work before that call.
    ASSERT_TRUE(app::copyUnlessPresent(dir.file("template.ini"), dir.file("options/hosts.ini"), c.calls));
    EXPECT_EQ(readFile(dir.file("options/hosts.ini")), "mine");
}

// The cases walk down the chain: link succeeds, link fails and rename succeeds, both fail. The
// last two let the other file appear during the link, so the rename collides with it, and during
// the rename, so the creation of the new file does.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, PlacingTest,
    ::testing::Values(PlacingCase{"HardLink", app::systemPlacingCalls(), "template"},
                      PlacingCase{
                          "RenameWithoutReplacing", {noLink, app::systemPlacingCalls().renameNoReplace}, "template"},
                      PlacingCase{"NewFileWrittenInPlace", {noLink, noRename}, "template"},
                      PlacingCase{"AnotherStartFirstBeforeTheRename",
                                  {anotherStartMeanwhile, app::systemPlacingCalls().renameNoReplace},
                                  "theirs"},
                      PlacingCase{"AnotherStartFirstBeforeTheNewFile", {noLink, anotherStartMeanwhile}, "theirs"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second start that comes while the first writes its copy into a new file (no links, no rename) waits for it.
struct SecondStart {
    std::string templatePath;
    std::string target;
    std::thread thread;
    // Atomic because the first start reads it while the second may be setting it. The string seen
    // needs no such care, being read only after the join.
    std::atomic<bool> returned = false;
    bool returnedWhileTheFirstPlaced = false;
    std::string seen;
};
// The placing calls receive nothing but two paths, so this pointer is how startASecondMeanwhile
// reaches the test's data.
SecondStart* secondStart = nullptr;

// Runs inside the first start's copyUnlessPresent, at its rename step. The pause gives the second
// start time to return early if nothing holds it back, and the flag records whether it did. The
// EINVAL then sends the first start on to writing the new file itself.
int startASecondMeanwhile(const char*, const char*) {
    secondStart->thread = std::thread([] {
        EXPECT_TRUE(app::copyUnlessPresent(secondStart->templatePath, secondStart->target, {noLink, noRename}));
        secondStart->seen = readFile(secondStart->target);
        secondStart->returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    secondStart->returnedWhileTheFirstPlaced = secondStart->returned;
    errno = EINVAL;
    return -1;
}

TEST(PlacingTogether, AStartNeverReadsACopyAnotherStartIsWriting) {
    TempDir dir;
    // One mebibyte, 1,048,576 bytes, so a copy read too early would differ in length.
    const std::string contents(1 << 20, 'h');
    std::ofstream(dir.file("template.ini")) << contents;
    fs::create_directories(dir.file("options"));
    SecondStart second;
    second.templatePath = dir.file("template.ini");
    second.target = dir.file("options/hosts.ini");
    secondStart = &second;
    // EXPECT rather than ASSERT: leaving the test here would destroy a thread not yet joined,
    // which ends the whole process.
    EXPECT_TRUE(app::copyUnlessPresent(second.templatePath, second.target, {noLink, startASecondMeanwhile}));
    second.thread.join();
    secondStart = nullptr;
    EXPECT_FALSE(second.returnedWhileTheFirstPlaced);
    EXPECT_EQ(second.seen, contents);
    EXPECT_EQ(readFile(second.target), contents);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("options")), fs::directory_iterator()), 1);
}

} // namespace

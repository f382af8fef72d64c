// The programs as `cmake --install` lays them out under a prefix, run by a user whose home and XDG folders are
// the test's own.

#include "support/child_process.h"
#include "support/csv_reader.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

using namespace quillop::testing;
namespace fs = std::filesystem;

namespace {

// The names in `folder` that match `pattern`.
std::vector<std::string> namesMatching(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    // A missing folder gives an empty list instead of an exception, so a check for no files also
    // holds when the folder was never made.
    if (!fs::is_directory(folder)) {
        return names;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The whole name has to match: "csv[0-9]{10}" finds the picture folder csv1234567890 and
        // not the csv1234567890.csv beside it.
        if (std::regex_match(entry.path().filename().string(), std::regex(pattern))) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// "真" in GBK: description pictures on; layout 4 has a single header line.
const std::string kSettings = "[DL_PIC]\r\ndownload=\xD5\xE6\r\n[SAVE]\r\ntype=4\r\n";

// The install runs once for the suite and its prefix is shared, which is why TearDown() insists
// that it stays unchanged; the home, data and config folders are new for each test.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir;
        // The result is kept rather than checked here, so that SetUp() can fail each test with the
        // install's own output.
        installResult_ = new ProcessResult(
            runProcess(QUILLOP_CMAKE_COMMAND, {"--install", QUILLOP_BINARY_DIR, "--prefix", prefix_->path()}));
    }
    static void TearDownTestSuite() {
        delete installResult_;
        delete prefix_;
    }

    void SetUp() override {
        ASSERT_EQ(installResult_->exitCode, 0) << installResult_->out << installResult_->err;
        fs::create_directories(home());
        env.set("HOME", home());
        env.set("XDG_DATA_HOME", dir.file("data"));
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        // Taken before the test body runs; TearDown() compares the prefix with it.
        before = treeSnapshot(prefix_->path());
    }
    void TearDown() override {
        // Nothing is ever written under the prefix, beside the programs or elsewhere.
        EXPECT_EQ(treeSnapshot(prefix_->path()), before);
    }

    static std::string installed(const std::string& name) { return prefix_->path() + "/bin/" + name; }
    std::string home() const { return dir.file("home"); }
    // Follows XDG_DATA_HOME as SetUp() sets it; the two have to change together.
    std::string userFolder() const { return dir.file("data/quillop"); }

    // A sandbox, a list of three of its items, and settings and hosts in `runDirectory`'s options/.
    void prepare(const std::string& runDirectory) {
        sandbox = std::make_unique<SandboxProcess>(std::vector<std::string>{"--list-file", dir.file("catalog.txt")});
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        std::string catalog = readFile(dir.file("catalog.txt"));
        std::size_t end = 0;
        // Each round moves `end` past one more line break, so three 10-byte lines with their
        // "\r\n" give 12, 24 and 36. The catalog must have at least three such lines.
        for (int i = 0; i < 3; ++i) {
            end = catalog.find("\r\n", end) + 2;
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a program reads it; the same goes for the two below.
        std::ofstream(dir.file("list.txt")) << catalog.substr(0, end);
        fs::create_directories(runDirectory + "/options");
        std::ofstream(runDirectory + "/options/hosts.ini") << sandbox->hostSettings();
        std::ofstream(runDirectory + "/options/options.ini") << kSettings;
    }
    // The import file holds the three items in layout 4, so the settings were the ones given to prepare().
    void expectImportFile(const std::string& path) {
        ASSERT_TRUE(fs::exists(path)) << path;
        const auto records = readCsv(readFile(path));
        // One header line, as layout 4 has, and the three items of list.txt.
        ASSERT_EQ(records.size(), 4u);
        // The layout is told by one column name, looked for anywhere in the header line.
        bool layout4 = false;
        for (const auto& field : records[0]) {
            layout4 = layout4 || field.text == g("新图片");
        }
        EXPECT_TRUE(layout4);
    }

    static TempDir* prefix_;
    static ProcessResult* installResult_;
    // Members are destroyed in reverse order, so the sandbox goes before `dir`, which holds its
    // catalog file.
    TempDir dir;
    ScopedEnvironment env;
    std::map<std::string, std::uintmax_t> before;
    std::unique_ptr<SandboxProcess> sandbox;
};

TempDir* InstallTest::prefix_ = nullptr;
ProcessResult* InstallTest::installResult_ = nullptr;

TEST_F(InstallTest, CopyReadsTheUserFolderAndWritesWhereSaveSays) {
    prepare(userFolder());
    // Read before the run, since the program could rewrite the file.
    const std::string hosts = readFile(userFolder() + "/options/hosts.ini");
    fs::create_directories(dir.file("out"));
    const ProcessResult r =
        runProcess(installed("quillop-cli"), {"copy", "--list", dir.file("list.txt"), "--save", dir.file("out/x")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("成功下载： 3\n"), std::string::npos) << r.out;
    // "--save out/x" gives x.csv and the picture folder x side by side; only "out" is made
    // beforehand.
    expectImportFile(dir.file("out/x.csv"));
    EXPECT_TRUE(fs::is_directory(dir.file("out/x")));
    // The seller's hosts were read and kept, not replaced by the template.
    EXPECT_EQ(readFile(userFolder() + "/options/hosts.ini"), hosts);
    EXPECT_TRUE(namesMatching(userFolder(), "csv.*").empty());
}

TEST_F(InstallTest, CopyWithoutSaveWritesIntoTheDocumentsFolder) {
    prepare(userFolder());
    fs::create_directories(home() + "/Papers");
    fs::create_directories(dir.file("config"));
    // A program that assumed "Documents" would miss "Papers". `$HOME` stands literally in the file
    // and is the program's to expand.
    std::ofstream(dir.file("config/user-dirs.dirs")) << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    const ProcessResult r = runProcess(installed("quillop-cli"), {"copy", "--list", dir.file("list.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The digits are not known in advance, so the file is found by its pattern, and exactly one
    // may be there.
    const auto files = namesMatching(home() + "/Papers", "csv[0-9]{10}\\.csv");
    ASSERT_EQ(files.size(), 1u);
    expectImportFile(home() + "/Papers/" + files[0]);
    EXPECT_EQ(namesMatching(home() + "/Papers", "csv[0-9]{10}").size(), 1u); // the picture folder
    EXPECT_TRUE(namesMatching(userFolder(), "csv.*").empty());
}

TEST_F(InstallTest, RunDirOptionKeepsEverythingInThatFolder) {
    prepare(dir.file("run"));
    // The folder has to exist for is_empty() below, and it gives a program that ignored --run-dir
    // somewhere to write.
    fs::create_directories(home() + "/Documents");
    const ProcessResult r =
        runProcess(installed("quillop-cli"), {"copy", "--list", dir.file("list.txt"), "--run-dir", dir.file("run")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = namesMatching(dir.file("run"), "csv[0-9]{10}\\.csv");
    ASSERT_EQ(files.size(), 1u);
    expectImportFile(dir.file("run/" + files[0]));
    EXPECT_FALSE(fs::exists(dir.file("data")));
    EXPECT_TRUE(fs::is_empty(home() + "/Documents"));
}

TEST_F(InstallTest, ProgramsAnswerVersionAndHelpWithoutADisplay) {
    // With any of these set, a program that wrongly opened a window could still succeed.
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("QT_QPA_PLATFORM");
    std::vector<std::string> programs{"quillop-cli"};
    if (fs::exists(installed("quillop"))) {
        programs.push_back("quillop");
    }
    for (const std::string& program : programs) {
        ProcessResult r = runProcess(installed(program), {"--version"});
        EXPECT_EQ(r.exitCode, 0) << program;
        EXPECT_EQ(r.out, program + " 3.0.4\n");
        r = runProcess(installed(program), {"--help"});
        EXPECT_EQ(r.exitCode, 0) << program;
        EXPECT_NE(r.out.find("usage"), std::string::npos) << program;
        EXPECT_NE(r.out.find("--run-dir DIR"), std::string::npos) << program;
    }
    // Neither starts nor makes the user's folder.
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

TEST_F(InstallTest, WindowProgramRefusesWhatQtDidNotTake) {
    if (!fs::exists(installed("quillop"))) {
        GTEST_SKIP() << "built without the window";
    }
    env.set("QT_QPA_PLATFORM", "offscreen");
    env.set("XDG_RUNTIME_DIR", dir.file("runtime"));
    fs::create_directories(dir.file("runtime"));
    // Qt warns on stderr about a runtime folder open to others, and the test compares stderr with
    // a single line.
    fs::permissions(dir.file("runtime"), fs::perms::owner_all);
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // A session manager restarts programs with "-session ID", which Qt takes.
    const std::vector<Case> cases{
        {{"--bogus"}, "quillop: unknown option: --bogus\n"},
        {{"-session", "1234abcd", "-x"}, "quillop: unknown option: -x\n"},
        {{"--run-dir", dir.path(), "list.txt"}, "quillop: unexpected argument: list.txt\n"},
    };
    // In the second case Qt takes "-session" and its value "1234abcd", so "-x" is the first
    // argument left to refuse; in the third the --run-dir pair is valid and only list.txt is
    // stray.
    for (const Case& c : cases) {
        const ProcessResult r = runProcess(installed("quillop"), c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.line;
        EXPECT_EQ(r.err, c.line);
    }
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

} // namespace

/*
 * Checks how the options page is loaded from and saved to an ini file, and how a chosen save path
 * becomes an output target. The load cases write a file, run loadSettings over a CopyOptions and
 * compare its fields. The save cases go the other way and compare the file's exact bytes, the
 * return value and the message shown. CopyOptions holds what the page shows, such as
 * layout4Checked and shownFailurePolicy, beside the values derived from it, importLayout and
 * descPictureFailurePolicy; several cases are about when the two sides agree. The browse cases
 * touch no file.
 */
#include "services/file_io.h"
#include "shell/headless_ui_thread.h"
#include "shell/settings.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace quillop::shell {
namespace {

using testing::g;
using testing::TempDir;

// text starts empty, so a read that leaves it alone compares as an empty string. The unwritable
// targets further down need only the same result before and after the save.
std::string fileText(const std::string& path) {
    std::string text;
    services::readWholeFile(path, text);
    return text;
}

// Gives each test its own directory with the options folder already in it, since a save fails when
// that folder is missing. path is computed from dir, so dir must stay declared before it.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(dir.file("options")); }
    // An ASSERT in a helper leaves only the helper: a failed write is reported, but the calling
    // test runs on.
    void writeFile(const std::string& text) { ASSERT_TRUE(services::writeFileAtomically(path, text)); }
    std::vector<HeadlessUiThread::Message> messages() const { return ui.messages(); }

    TempDir dir;
    std::string path = settingsFilePath(dir.path());
    HeadlessUiThread ui;
};

TEST(SettingsPath, IsInTheOptionsFolderOfTheRunDirectory) {
    EXPECT_EQ(settingsFilePath("/run"), "/run/options/options.ini");
}

TEST(SettingsFirstStart, WithoutTheOptionsFolderLoadsDefaultsAndSavesNothing) {
    TempDir dir;
    const std::string path = settingsFilePath(dir.path());
    CopyOptions options; // the page as the layout builds it, with "100", "0", "100" in the number boxes
    // Differs from the empty texts expected below, so the loop proves that a load clears a pair
    // when its keys are missing.
    options.replacements[0] = {"x", "y"};
    loadSettings(options, path);

    EXPECT_FALSE(options.downloadDescPictures);
    EXPECT_FALSE(options.taobaoSpaceOnly);
    EXPECT_FALSE(options.taobaoSpaceOnlyEnabled);
    EXPECT_FALSE(options.adjustPrice);
    EXPECT_FALSE(options.uniformStock);
    EXPECT_EQ(options.shownFailurePolicy, 3);
    EXPECT_EQ(options.descPictureFailurePolicy, 3);
    EXPECT_EQ(options.pricePercent, "");
    EXPECT_EQ(options.priceDecimals, "");
    EXPECT_EQ(options.stockValue, "");
    for (const auto& pair : options.replacements) {
        EXPECT_EQ(pair.from, "");
        EXPECT_EQ(pair.to, "");
    }
    EXPECT_FALSE(options.layout4Checked);
    EXPECT_EQ(options.importLayout, 5);

    HeadlessUiThread ui;
    options.layout4Checked = true;
    EXPECT_FALSE(saveSettings(options, path, ui));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, g("配置保存失败：") + path + g("\n文件夹不存在"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("options")));
    // The in-memory values follow the page all the same.
    EXPECT_EQ(options.importLayout, 4);
}

// One ini text and the page state it must lead to. before may be null, which loads into a default
// CopyOptions; check is called without a null test and must be set.
struct LoadCase {
    const char* name;
    std::string file;
    std::function<void(CopyOptions&)> before; // the page before the load
    std::function<void(const CopyOptions&)> check;
};

// Takes the folder and path from Settings and adds only the parameter; TestWithParam would bring
// in a second ::testing::Test base.
class SettingsLoad : public Settings, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, SetsThePageFromTheFile) {
    writeFile(GetParam().file);
    CopyOptions options;
    if (GetParam().before) {
        GetParam().before(options);
    }
    loadSettings(options, path);
    GetParam().check(options);
}

// The lambda at the end makes each case name part of the test name, so the names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        LoadCase{"CheckBoxesOnlyForExactTrue",
                 g("[DL_PIC]\r\ndownload=真\r\ntaobao_only=真\r\n[PR_INFO]\r\np_type=真真\r\nn_type=1\r\n"), nullptr,
                 [](const CopyOptions& o) {
                     // Only the exact text 真 ticks a box: 真真 and 1 both leave theirs off.
                     EXPECT_TRUE(o.downloadDescPictures);
                     EXPECT_TRUE(o.taobaoSpaceOnly);
                     EXPECT_TRUE(o.taobaoSpaceOnlyEnabled);
                     EXPECT_FALSE(o.adjustPrice);
                     EXPECT_FALSE(o.uniformStock);
                 }},
        LoadCase{"TaobaoOnlyDisabledWithoutDescriptionPictures", g("[DL_PIC]\r\ntaobao_only=真\r\n"), nullptr,
                 [](const CopyOptions& o) {
                     // The tick comes from the file although the box is disabled: enabling follows
                     // download, which is absent here.
                     EXPECT_TRUE(o.taobaoSpaceOnly);
                     EXPECT_FALSE(o.taobaoSpaceOnlyEnabled);
                 }},
        LoadCase{"FallOther", "[DL_PIC]\r\nfall=7\r\n", [](CopyOptions& o) { o.shownFailurePolicy = 2; },
                 [](const CopyOptions& o) {
                     // The unknown value 7 picks no item, so the page keeps the 2 set before the
                     // load while the derived policy becomes 0. The two fields can therefore
                     // differ after a load.
                     EXPECT_EQ(o.shownFailurePolicy, 2);
                     EXPECT_EQ(o.descPictureFailurePolicy, 0);
                 }},
        LoadCase{"FallOtherOnAFreshPageShowsNoItem", "[DL_PIC]\r\nfall=7\r\n", nullptr,
                 [](const CopyOptions& o) {
                     EXPECT_EQ(o.shownFailurePolicy, 0);
                     EXPECT_EQ(o.descPictureFailurePolicy, 0);
                 }},
        LoadCase{"FallOne", "[DL_PIC]\r\nfall=1\r\n", nullptr,
                 [](const CopyOptions& o) {
                     EXPECT_EQ(o.shownFailurePolicy, 1);
                     EXPECT_EQ(o.descPictureFailurePolicy, 1);
                 }},
        LoadCase{"FallTwo", "[DL_PIC]\r\nfall=2\r\n", nullptr,
                 [](const CopyOptions& o) {
                     EXPECT_EQ(o.shownFailurePolicy, 2);
                     EXPECT_EQ(o.descPictureFailurePolicy, 2);
                 }},
        LoadCase{"FallEmpty", "[DL_PIC]\r\nfall=\r\n", [](CopyOptions& o) { o.shownFailurePolicy = 1; },
                 [](const CopyOptions& o) {
                     // An empty value gives 3, just as a missing key does, and unlike 7 it
                     // replaces the 1 that stood on the page.
                     EXPECT_EQ(o.shownFailurePolicy, 3);
                     EXPECT_EQ(o.descPictureFailurePolicy, 3);
                 }},
        LoadCase{"TypeFour", "[SAVE]\r\ntype=4\r\n", nullptr,
                 [](const CopyOptions& o) {
                     EXPECT_TRUE(o.layout4Checked);
                     EXPECT_EQ(o.importLayout, 4);
                 }},
        LoadCase{"TypeFourPointZero", "[SAVE]\r\ntype=4.0\r\n", [](CopyOptions& o) { o.layout4Checked = true; },
                 [](const CopyOptions& o) {
                     // The type is compared as text, not as a number: 4.0 does not equal 4, so the
                     // tick is removed and the layout becomes 5.
                     EXPECT_FALSE(o.layout4Checked);
                     EXPECT_EQ(o.importLayout, 5);
                 }},
        LoadCase{"TextsExactlyAsStoredAndMissingOnesEmpty",
                 g("[PR_INFO]\r\nprice=9０x\r\nnum=abc\r\n[REPLACE]\r\n1=微信\r\nto1=QQ\r\n2=A\r\nto3=B\r\nto2=C\r\n"),
                 nullptr,
                 [](const CopyOptions& o) {
                     // The full-width digit and the trailing x come through unchanged, as texts
                     // are not checked for being numbers. num fills stockValue; priceDecimals
                     // belongs to price_num, which is absent here.
                     EXPECT_EQ(o.pricePercent, g("9０x"));
                     EXPECT_EQ(o.priceDecimals, "");
                     EXPECT_EQ(o.stockValue, "abc");
                     EXPECT_EQ(o.replacements[0].from, g("微信"));
                     EXPECT_EQ(o.replacements[0].to, "QQ");
                     // The keys to2 and to3 are crossed: the second pair takes its target from to3
                     // and the third from to2, so 2=A with to3=B gives A and B. Saving crosses
                     // them the same way; changing one side alone would swap the targets of files
                     // already saved.
                     EXPECT_EQ(o.replacements[1].from, "A");
                     EXPECT_EQ(o.replacements[1].to, "B");
                     EXPECT_EQ(o.replacements[2].from, "");
                     EXPECT_EQ(o.replacements[2].to, "C");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A page that can be saved, with policy 2 chosen. It leaves descPictureFailurePolicy and
// importLayout unset, so the tests can see a successful save derive them as 2 and 4.
CopyOptions filledPage() {
    CopyOptions o;
    o.downloadDescPictures = true;
    o.taobaoSpaceOnly = false;
    o.adjustPrice = true;
    o.uniformStock = false;
    o.shownFailurePolicy = 2;
    o.pricePercent = "90";
    o.priceDecimals = "1";
    o.stockValue = "50";
    o.replacements = {ReplacementPair{g("旺旺"), "Q1"}, ReplacementPair{"A", "B"}, ReplacementPair{"", g("三")}};
    o.layout4Checked = true;
    return o;
}

TEST_F(Settings, SaveWritesEveryKeyInOrderAndConfirms) {
    CopyOptions options = filledPage();
    EXPECT_TRUE(saveSettings(options, path, ui));

    // An empty text is still written, as in 3= for the third pair, and to3 stands before to2.
    EXPECT_EQ(fileText(path), g("[DL_PIC]\r\ndownload=真\r\ntaobao_only=假\r\nfall=2\r\n"
                                "\r\n[PR_INFO]\r\np_type=真\r\nn_type=假\r\nprice=90\r\nprice_num=1\r\nnum=50\r\n"
                                "\r\n[REPLACE]\r\n1=旺旺\r\n2=A\r\n3=\r\nto1=Q1\r\nto3=B\r\nto2=三\r\n"
                                "\r\n[SAVE]\r\ntype=4\r\n"));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].title, g("提示"));
    EXPECT_EQ(messages()[0].text, g("已经保存！"));
    EXPECT_EQ(options.descPictureFailurePolicy, 2);
    EXPECT_EQ(options.importLayout, 4);

    // A fresh object, so what it holds can only have come through the file and not from options.
    CopyOptions loaded;
    loadSettings(loaded, path);
    EXPECT_TRUE(loaded.downloadDescPictures);
    // There is no key for this in the file: it is on because download was loaded as 真, although
    // taobao_only itself is 假.
    EXPECT_TRUE(loaded.taobaoSpaceOnlyEnabled);
    EXPECT_TRUE(loaded.adjustPrice);
    EXPECT_EQ(loaded.shownFailurePolicy, 2);
    EXPECT_EQ(loaded.pricePercent, "90");
    EXPECT_EQ(loaded.priceDecimals, "1");
    EXPECT_EQ(loaded.stockValue, "50");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.replacements[i].from, options.replacements[i].from) << i;
        EXPECT_EQ(loaded.replacements[i].to, options.replacements[i].to) << i;
    }
    EXPECT_EQ(loaded.importLayout, 4);
}

// With policy 0 the save stops part way: the four check box keys reach the file, but fall, the
// texts and the type do not. The derived fields keep their old values as well, so importLayout
// stays 5 although layout4Checked is set.
TEST_F(Settings, SaveWithoutPolicyWritesOnlyTheCheckBoxes) {
    CopyOptions options = filledPage();
    options.shownFailurePolicy = 0;
    options.descPictureFailurePolicy = 1;
    options.importLayout = 5;
    EXPECT_FALSE(saveSettings(options, path, ui));

    EXPECT_EQ(fileText(path), g("[DL_PIC]\r\ndownload=真\r\ntaobao_only=假\r\n"
                                "\r\n[PR_INFO]\r\np_type=真\r\nn_type=假\r\n"));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].title, g("信息："));
    EXPECT_EQ(messages()[0].text, g("请设置图片下载失败处理方式"));
    EXPECT_EQ(options.descPictureFailurePolicy, 1);
    EXPECT_EQ(options.importLayout, 5);
}

// Lines the save does not own keep their place, spacing and line ends, such as the bare \n in
// [Window]. type changes from 5 to 4 where it stands, missing keys such as fall go to the end of
// their section, and missing sections follow at the end of the file after an empty line.
TEST_F(Settings, SaveKeepsForeignSectionsAndComments) {
    const std::string foreign = g("; 手工写的说明\n[Window]\nleft = 10\n\n");
    writeFile(foreign + g("[SAVE]\r\ntype=5\r\nextra=1\r\n[DL_PIC]\r\n; keep me\r\ndownload=假\r\n"));
    CopyOptions options = filledPage();
    EXPECT_TRUE(saveSettings(options, path, ui));

    EXPECT_EQ(fileText(path), foreign + g("[SAVE]\r\ntype=4\r\nextra=1\r\n[DL_PIC]\r\n; keep me\r\ndownload=真\r\n"
                                          "taobao_only=假\r\nfall=2\r\n"
                                          "\r\n[PR_INFO]\r\np_type=真\r\nn_type=假\r\nprice=90\r\nprice_num=1\r\n"
                                          "num=50\r\n"
                                          "\r\n[REPLACE]\r\n1=旺旺\r\n2=A\r\n3=\r\nto1=Q1\r\nto3=B\r\nto2=三\r\n"));
}

// No confirmation, but the file that failed and why; the in-memory fields follow the page all the same. Every
// target here stays unwritable for root.
TEST_F(Settings, AnUnwritableFileIsToldWithItsReason) {
    const std::string plainFile = dir.file("plain");
    ASSERT_TRUE(services::writeFileAtomically(plainFile, "x"));
    struct Case {
        const char* name;
        std::function<std::string()> prepare; // makes the target and returns its path
        const char* reason;
    };
    // prepare runs inside the loop, right before its save, because the first two entries share
    // path. Each clears it first: create_directory would fail on the read-only file left by the
    // entry before.
    const Case cases[] = {
        {"read-only file",
         [&] {
             std::filesystem::remove_all(path);
             writeFile("[SAVE]\r\ntype=5\r\n");
             EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
             return path;
         },
         "文件是只读的"},
        {"a folder in its place",
         [&] {
             std::filesystem::remove_all(path);
             std::filesystem::create_directory(path);
             return path;
         },
         "同名的文件夹已经存在"},
        {"options folder is a file", [&] { return plainFile + "/options.ini"; }, "路径中的文件夹是一个文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.prepare();
        const std::string before = fileText(target);
        // Hides the fixture's member, so each round starts without messages and the count of one
        // holds.
        HeadlessUiThread ui;
        CopyOptions options = filledPage();
        EXPECT_FALSE(saveSettings(options, target, ui));
        ASSERT_EQ(ui.messages().size(), 1u);
        EXPECT_EQ(ui.messages()[0].title, g("提示"));
        EXPECT_EQ(ui.messages()[0].text, g("配置保存失败：") + target + "\n" + g(c.reason));
        EXPECT_EQ(fileText(target), before);
        EXPECT_EQ(options.descPictureFailurePolicy, 2);
        EXPECT_EQ(options.importLayout, 4);
    }
    // The third target treats this file as a folder; the save must not replace it with a real one.
    EXPECT_EQ(fileText(plainFile), "x");
}

// pictureFolder needs no column, since it must equal outputFolder followed by outputBaseName, in
// refused rows too.
struct BrowseCase {
    const char* name;
    std::string chosen;
    std::string savePath;
    std::string outputFolder;
    std::string outputBaseName;
    bool refused;
};

class Browse : public ::testing::TestWithParam<BrowseCase> {};

TEST_P(Browse, DerivesTheOutputTarget) {
    const BrowseCase& c = GetParam();
    HeadlessUiThread ui;
    // Every field starts with an old value, so anything left behind shows up. A refusal must empty
    // savePath and the base name, yet still take over the new folder.
    OutputTarget output{"/old/path.csv", "/old/", "path", "/old/path"};
    EXPECT_EQ(browseSavePath(output, c.chosen, ui), !c.refused);
    EXPECT_EQ(output.savePath, c.savePath);
    EXPECT_EQ(output.outputFolder, c.outputFolder);
    EXPECT_EQ(output.outputBaseName, c.outputBaseName);
    EXPECT_EQ(output.pictureFolder, c.outputFolder + c.outputBaseName);
    if (c.refused) {
        ASSERT_EQ(ui.messages().size(), 1u);
        EXPECT_EQ(ui.messages()[0].title, g("提示"));
        EXPECT_EQ(ui.messages()[0].text, g("请检查文件名是否正确！"));
    } else {
        EXPECT_TRUE(ui.messages().empty());
    }
}

// A path without a dot gains .csv: /Data/shop becomes /Data/shop.csv. The base name ends at the
// first dot after the last slash, so list.old.csv gives list, while .csv gives an empty name and
// is refused. /My.Data/shop is refused as well: a dot in the folder does not stand in for one in
// the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Browse,
    ::testing::Values(BrowseCase{"NoExtension", "/Data/shop", "/Data/shop.csv", "/Data/", "shop", false},
                      BrowseCase{"DotInFolderOnly", "/My.Data/shop", "", "/My.Data/", "", true},
                      BrowseCase{"TwoDots", "/Data/list.old.csv", "/Data/list.old.csv", "/Data/", "list", false},
                      BrowseCase{"NameStartsWithDot", "/Data/.csv", "", "/Data/", "", true},
                      BrowseCase{"ChineseName", g("/数据/宝贝"), g("/数据/宝贝.csv"), g("/数据/"), g("宝贝"), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillop::shell

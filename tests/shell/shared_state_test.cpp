/*
 * Checks how a path is split into folder, base name and picture folder, and that the default save
 * path, made from a directory and the clock, splits back into that directory.
 */
#include "shell/shared_state.h"
#include "support/fixed_clock.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

using namespace quillop::shell;
using quillop::testing::g;

namespace {

struct DeriveCase {
    const char* name;
    std::string path;
    std::string folder;
    std::string baseName;
};

// GoogleTest finds this overload through the type's namespace and prints the case name; without
// it, failures would show the struct's raw bytes.
void PrintTo(const DeriveCase& c, std::ostream* os) {
    *os << c.name;
}

class DeriveOutputTargetTest : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(DeriveOutputTargetTest, SplitsAtLastSlashAndFirstDot) {
    const auto& c = GetParam();
    OutputTarget t;
    // A marker: the split fills the other three fields and must leave savePath to its caller.
    t.savePath = "unchanged";
    deriveOutputTarget(t, c.path);
    EXPECT_EQ(t.outputFolder, c.folder);
    EXPECT_EQ(t.outputBaseName, c.baseName);
    EXPECT_EQ(t.pictureFolder, c.folder + c.baseName);
    EXPECT_EQ(t.savePath, "unchanged");
}

// A name without any dot yields an empty base name, not the whole name, so /Data/list has only its
// folder as picture folder.
INSTANTIATE_TEST_SUITE_P(
    SharedState, DeriveOutputTargetTest,
    ::testing::Values(DeriveCase{"dotInFolder", "/My.Data/list.csv", "/My.Data/", "list"},
                      DeriveCase{"twoDots", "/Data/list.old.csv", "/Data/", "list"},
                      DeriveCase{"noDot", "/Data/list", "/Data/", ""}, DeriveCase{"noSlash", "list.csv", "", "list"},
                      DeriveCase{"leadingDot", "/Data/.csv", "/Data/", ""},
                      DeriveCase{"chineseName", g("/数据/宝贝.csv"), g("/数据/"), g("宝贝")},
                      // No GBK character ends in "/" or ".": a lead byte before either stands alone.
                      DeriveCase{"loneLeadBytesSplitNothing", "/d/a\x81/b\x81.c.csv", "/d/a\x81/", "b\x81"}),
    [](const auto& info) { return std::string(info.param.name); });

// Noon on 9 July 2013 lies 15895 days and 4 hours after 08:00 on 1 January 1970: 15895 * 86400 + 4
// * 3600 = 1373342400.
TEST(SharedState, DefaultSavePathCountsSecondsFromEightOClockLocal) {
    quillop::testing::FixedClock clock(2013, 7, 9, 12, 0, 0);
    const std::string path = defaultSavePath("/opt/Tool");
    EXPECT_EQ(path, "/opt/Tool/csv1373342400.csv");
    OutputTarget t;
    deriveOutputTarget(t, path);
    EXPECT_EQ(t.outputFolder, "/opt/Tool/");
    EXPECT_EQ(t.pictureFolder, "/opt/Tool/csv1373342400");
}

} // namespace

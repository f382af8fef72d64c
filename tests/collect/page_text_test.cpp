/*
 * Checks the text helpers that cut values out of fetched pages: one takes what lies between two
 * markers, one what follows the last marker, and one turns a raw body into text for them. The
 * helpers work on double-byte text, so a marker must not match the second half of a character. A
 * missing marker gives an empty string, which the caller cannot tell from an empty value.
 */
#include "collect/page_text.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace quillop::testing {
namespace {

using collect::ExtractAfterLast;
using collect::ExtractBetween;
using collect::ToPageText;

struct BetweenCase {
    const char* name;
    std::string text;
    std::string left;
    std::string right;
    // Counted from 1 and inclusive: in "xx[ab]" a start of 3 still finds the "[" at position 3,
    // while in "[1][2]" a start of 2 passes over the first one.
    std::size_t start;
    bool caseSensitive;
    std::string expected;
};

void PrintTo(const BetweenCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtractBetweenTest : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(ExtractBetweenTest, TakesTheTextBetweenTheMarkers) {
    const auto& c = GetParam();
    EXPECT_EQ(ExtractBetween(c.text, c.left, c.right, c.start, c.caseSensitive), c.expected);
}

// "\x81\\" is one double-byte character whose trail byte is "\\"; no character ends in "/", so "\x81/" is a
// lone lead byte and a "/".
const std::string kTrailBackslash = "\x81\\";
const std::string kLoneLeadSlash = "\x81/";

// In markers the word #引号 stands for a double quote, so itemId:#引号 matches itemId:" in the page.
// The right marker is looked for only after the left one: with start 5 the first <TITLE> is passed
// over, its </Title> is ignored, and "b" results. In trailByteIsNoMarker the backslash inside the
// character is skipped and the one before "p" ends the value.
INSTANTIATE_TEST_SUITE_P(
    Collect, ExtractBetweenTest,
    ::testing::Values(
        BetweenCase{"firstOccurrences", "a[1]b[2]", "[", "]", 1, false, "1"},
        BetweenCase{"caseIgnoredByDefault", "<TITLE>Shoes</Title>", "<title>", "</title>", 1, false, "Shoes"},
        BetweenCase{"caseSensitiveWhenAsked", "<TITLE>x</TITLE><title>y</title>", "<title>", "</title>", 1, true, "y"},
        BetweenCase{"leftMissing", "abc", "[", "]", 1, false, ""},
        BetweenCase{"rightMissing", "a[bc", "[", "]", 1, false, ""},
        BetweenCase{"rightOnlyBeforeLeft", "]a[bc", "[", "]", 1, false, ""},
        BetweenCase{"emptyBetween", "id=&x", "id=", "&", 1, false, ""},
        BetweenCase{"quoteWord", "itemId:\"123\",", g("itemId:#引号"), g("#引号,"), 1, false, "123"},
        BetweenCase{"startSkipsEarlierLeft", "[1][2]", "[", "]", 2, false, "2"},
        BetweenCase{"startBeyondText", "[1]", "[", "]", 9, false, ""},
        BetweenCase{"rightMarkerSearchedRightAfterLeft", "<TITLE>a</Title><title>b</title>", "<title>", "</title>", 5,
                    false, "b"},
        BetweenCase{"shortTextAfterLaterStart", "xx[ab]", "[", "]", 3, false, "ab"},
        BetweenCase{"trailByteIsNoMarker", "http://h" + kTrailBackslash + "x\\p", "http://", "\\", 1, false,
                    "h" + kTrailBackslash + "x"},
        BetweenCase{"loneLeadByteIsNoCharacter", "http://h" + kLoneLeadSlash + "x/p", "http://", "/", 1, false,
                    "h\x81"},
        BetweenCase{"chineseMarkers", g("共搜索到<span> 12 </span>个符合条件的商品。"), g("共搜索到<span>"),
                    g("</span>个符合条件的商品。"), 1, false, " 12 "}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike ExtractBetween by default, this one respects case. Blanks are kept, so " 3 " is left for
// the caller to trim. In the backslash case the final byte belongs to a character, so the marker
// after "a" is the last one; in the slash case the final "/" is a real marker and nothing follows
// it.
TEST(PageText, ExtractAfterLastTakesThePartAfterTheLastMarker) {
    EXPECT_EQ(ExtractAfterLast("2/15", "/"), "15");
    EXPECT_EQ(ExtractAfterLast("1/2/ 3 ", "/"), " 3 ");
    EXPECT_EQ(ExtractAfterLast("15", "/"), "");
    EXPECT_EQ(ExtractAfterLast("15/", "/"), "");
    EXPECT_EQ(ExtractAfterLast("a\\b" + kTrailBackslash, "\\"), "b" + kTrailBackslash);
    EXPECT_EQ(ExtractAfterLast("a/b" + kLoneLeadSlash, "/"), "");
    EXPECT_EQ(ExtractAfterLast("aXbxc", "x"), "c") << "case counts";
}

TEST(PageText, ToPageTextKeepsEverythingAfterAZeroByte) {
    // The explicit length keeps the bytes after the first NUL: 18 up to the end of </title>, one
    // NUL and 4 for "tail" make 23. Each NUL becomes one blank, so the length and all positions
    // stay the same.
    const std::string body("<title>a\0b</title>\0tail", 23);
    const std::string text = ToPageText(body);
    EXPECT_EQ(text, "<title>a b</title> tail");
    EXPECT_EQ(ExtractBetween(text, "<title>", "</title>"), "a b");
    EXPECT_EQ(ToPageText(""), "");
}

} // namespace
} // namespace quillop::testing

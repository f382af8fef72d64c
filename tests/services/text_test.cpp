#include "services/text.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

using namespace quillop::services;
using quillop::testing::g;
using quillop::testing::u;

namespace {

// GBK characters whose trail byte is an ASCII character the system searches for:
// 0x817C ends in "|", 0x815C ends in "\", 0x8141 ends in "A", 0x812E would end in "." only in a broken text.
const std::string kTrailPipe = "\x81|";
const std::string kTrailBackslash = "\x81\\";
const std::string kTrailUpperA = "\x81"
                                 "A";

struct FindCase {
    const char* name;
    std::string text;
    std::string needle;
    bool ignoreCase;
    std::size_t expected;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, StepsOverDoubleByteCharacters) {
    const auto& c = GetParam();
    std::size_t got = c.ignoreCase ? findTextIgnoreCase(c.text, c.needle) : findText(c.text, c.needle);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Text, FindTest,
                         ::testing::Values(FindCase{"plain", "name||id", "||", false, 4},
                                           FindCase{"trailPipeIsNotASeparator", kTrailPipe + "|x||y", "||", false, 4},
                                           FindCase{"trailPipeOnly", "ab" + kTrailPipe + "|", "||", false, npos},
                                           FindCase{"trailBackslash", kTrailBackslash + "x", "\\", false, npos},
                                           FindCase{"backslashAfterCharacter", kTrailBackslash + "\\", "\\", false, 2},
                                           FindCase{"ignoreCaseAscii", "xxHello", "hELLO", true, 2},
                                           FindCase{"ignoreCaseNotTrailByte", kTrailUpperA + "a", "a", true, 2},
                                           FindCase{"caseSensitiveMisses", "Hello", "hello", false, npos},
                                           FindCase{"chineseNeedle", g("宝贝价格：12"), g("价格"), false, 4},
                                           FindCase{"needleLongerThanText", "ab", "abc", false, npos},
                                           FindCase{"emptyText", "", "x", false, npos},
                                           // A match ends on a character boundary of the searched text.
                                           FindCase{"loneLeadNeedleNotHalfACharacter", "\xA1\xA1", "\xA1", false, npos},
                                           FindCase{"loneLeadNeedleIgnoringCase", "X\xA1\xA1", "x\xA1", true, npos},
                                           FindCase{"loneLeadNeedleAtTheEnd", "\xA1\xA1\xA1", "\xA1", false, 2},
                                           // A lead byte before a byte that cannot be a trail byte stands alone.
                                           FindCase{"quoteAfterLoneLead", "\xC4\"x", "\"", false, 1},
                                           FindCase{"lineFeedAfterLoneLead", "\xAC\nx", "\n", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Text, FindLastStepsOverTrailBytes) {
    // "a\b" then a character whose trail byte is "\" (0x815C): the last real "\" is at 1.
    std::string text = std::string("a\\b") + kTrailBackslash;
    EXPECT_EQ(findLastText(text, "\\"), 1u);
    // No character ends in "/": a lead byte before it stands alone.
    EXPECT_EQ(findLastText(std::string("a/b") + "\x81/", "/"), 4u);
    EXPECT_EQ(findLastText("a/b/c", "/"), 3u);
    EXPECT_EQ(findLastText("abc", "/"), npos);
}

TEST(Text, ReplaceAllKeepsDoubleByteCharactersWhole) {
    EXPECT_EQ(replaceAll(kTrailPipe + "|a||b", "||", ","), kTrailPipe + "|a,b");
    EXPECT_EQ(replaceAll("a,b,,c", ",", g("，")), "a" + g("，") + "b" + g("，") + g("，") + "c");
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(replaceAllIgnoreCase("<IMG src><img>", "<img", "<x"), "<x src><x>");
}

// Texts cut inside a character, as a server may send them: each lone byte becomes "?" on its own and never
// takes the byte after it along.
struct LoneByteCase {
    const char* name;
    std::string text;
    std::string utf8;
    std::string replacedA1;
    std::size_t firstCharLength;
};

void PrintTo(const LoneByteCase& c, std::ostream* os) {
    *os << c.name;
}

class LoneByteTest : public ::testing::TestWithParam<LoneByteCase> {};

TEST_P(LoneByteTest, ConvertsReplacesAndStepsAlike) {
    const auto& c = GetParam();
    EXPECT_EQ(u(c.text), c.utf8);
    EXPECT_EQ(replaceAll(c.text, "\xA1", "5"), c.replacedA1);
    EXPECT_EQ(charLengthAt(c.text, 0), c.firstCharLength);
}

INSTANTIATE_TEST_SUITE_P(
    Text, LoneByteTest,
    ::testing::Values(LoneByteCase{"leadBeforeQuote", "\xC4\"x\"", "?\"x\"", "\xC4\"x\"", 1},
                      LoneByteCase{"leadBeforeLineFeed", "\xAC\nb", "?\nb", "\xAC\nb", 1},
                      LoneByteCase{"leadBeforeDelete", "\xB1\x7F", "?\x7F", "\xB1\x7F", 1},
                      LoneByteCase{"leadAtTheEnd", "a\xA1", "a?", "a5", 1},
                      LoneByteCase{"fullWidthBlankIsOneCharacter", "\xA1\xA1", u("\xA1\xA1"), "\xA1\xA1", 2},
                      LoneByteCase{"leadBeforeTrailPipe", "\xA1|\xA1", u("\xA1|") + "?", "\xA1|5", 2},
                      LoneByteCase{"wellFormedUnchanged", g("宝贝"), "宝贝", g("宝贝"), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, TrimRemovesAsciiAndFullWidthBlanksOnly) {
    const std::string full = g("　");
    EXPECT_EQ(trimBlanks(full + "  a b " + full + " "), "a b");
    EXPECT_EQ(trimBlanks("\ta\t"), "\ta\t");
    EXPECT_EQ(trimLeadingBlanks(full + " x "), "x ");
    // B0A1 is a character whose trail byte is A1; followed by A1A1 (a full-width space) only the space goes.
    EXPECT_EQ(trimBlanks("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
    EXPECT_EQ(trimBlanks(full), "");
}

TEST(Text, LeadingNumber) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {{"12.50元", 12.5}, {"  -3", -3}, {"+7.", 7}, {"1e5", 1},  {"0x1F", 0}, {"inf", 0},
                          {"nan", 0},        {"", 0},      {"abc", 0}, {".5", 0.5}, {"-", 0},    {"99.99.1", 99.99}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.expected) << c.text;
    }
    EXPECT_DOUBLE_EQ(leadingNumber(g("　 8")), 8);
}

TEST(Text, AmountsUseThirteenSignificantDigits) {
    EXPECT_EQ(formatAmount(12.5), "12.5");
    EXPECT_EQ(formatAmount(100), "100");
    EXPECT_EQ(formatAmount(0.1 + 0.2), "0.3");
    EXPECT_EQ(formatAmount(1234567890123456.0), "1.234567890123e+15");
    EXPECT_EQ(formatAmount(-0.5), "-0.5");
}

TEST(Text, CodePageConversionRoundTripsAndMarksWhatGbkCannotHold) {
    const std::string utf8 = "宝贝名称 abc";
    EXPECT_EQ(u(g(utf8)), utf8);
    EXPECT_EQ(g("宝"), "\xB1\xA6");
    // An emoji has no GBK form; a broken UTF-8 byte neither.
    EXPECT_EQ(g("a\xF0\x9F\x98\x80"
                "b"),
              "a?b");
    EXPECT_EQ(g("a\xFF"
                "b"),
              "a?b");
    // A lead byte at the very end of a GBK text is broken.
    EXPECT_EQ(u("a\xB1"), "a?");
}

TEST(Text, SystemLiteralsAreGbkBytes) {
    EXPECT_EQ(QL_GBK("真"), "\xD5\xE6");
    EXPECT_EQ(QL_GBK("复制已经完成："), g("复制已经完成："));
}

TEST(Text, LogTimestampForms) {
    struct Case {
        int hour, minute, second;
        const char* expected;
    };
    const Case cases[] = {{14, 5, 9, "2013年7月9日14时5分9秒"}, {14, 5, 0, "2013年7月9日14时5分"},
                          {14, 0, 0, "2013年7月9日14时"},       {0, 0, 0, "2013年7月9日"},
                          {0, 0, 7, "2013年7月9日0时0分7秒"},   {0, 30, 0, "2013年7月9日0时30分"}};
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = 113;
        t.tm_mon = 6;
        t.tm_mday = 9;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(u(logTimestamp(t)), c.expected);
    }
}

} // namespace

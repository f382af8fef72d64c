/*
 * Checks a regular expression matcher for GBK text, first with the fixed patterns on sample pages
 * and then one trait of its dialect at a time. Create sets the pattern and forgets earlier
 * matches, Execute runs it over a text and returns the number of matches, and the matches and
 * their groups are then read by numbers that start at 1. Replace takes its own text and needs no
 * Execute before it. Reads outside the matches, patterns that do not compile and runs that take
 * too long all give empty results rather than errors.
 */
#include "services/regex_matcher.h"
#include "support/gbk.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace quillop::services {
namespace {

using testing::g;

// The system's own patterns, exactly as the crawler and the picture download use them.
const std::string kPlainItem = "<a target=\"_blank\" href=\"(.*?)\" class=\"permalink\" style=\"\">\n(.*?)\n\\s*</a>";
const std::string kPlainPrice = "&yen;</s><strong>(.*?)</strong>\n";
// The lazy part before "id=" skips other parameters, so "item.htm?spm=a1z10&id=201" still gives
// 201 as the first group.
const std::string kDesignedItem = "<a class=\"item-name\" href=\".*?id=(.*?)\" target=\"_blank\">(.*?)</a>";
const std::string kDesignedPrice = "<span class=\"c-price\">(.*?)</span>";
const std::string kStreetItem = "<a title=\"(.*?)\"  href=\".*?id=(.*?)\" target=\"_blank\">";
// A function, so the conversion by g() runs when a test asks for it and not while static objects
// are being set up.
const std::string kStreetPrice() {
    return g("<strong>(.*?) 元</strong>");
}
// Needs one quote before the address. Where quotes are doubled, the lazy part takes in the first
// of them, and the group ends at the next quote after the address.
const std::string kDescImage = "<IMG .*?\"http://(.*?)\".*?>";
const std::string kDescBackground = "background=\"\"http://(.*?)\"\"";
// The doubled backslashes hand the escapes to the matcher instead of the compiler. The range is
// one of decoded characters, not of GBK bytes.
const std::string kChineseCharacter = "([\\u4e00-\\u9fa5])";

// The outer list of groups has one entry per match, so an empty list says that the pattern must
// not match at all.
struct PatternCase {
    const char* name;
    std::string pattern;
    std::string text;
    // Every match's groups, in order.
    std::vector<std::vector<std::string>> groups;
};

TEST(RegexMatcherSystemPatterns, FindTheirGroupsInRealisticTexts) {
    // The item pattern asks for plain line feeds around the title and allows white space before
    // the closing tag; the first item has six blanks there and the second has none.
    const std::string plainPage = g("<div class=\"item\">\r\n"
                                    "<a target=\"_blank\" href=\"http://item.taobao.com/item.htm?id=101\" "
                                    "class=\"permalink\" style=\"\">\n2011新款 男士衬衫\n      </a>\n"
                                    "<div class=\"price\"><s>&yen;</s><strong>128.00</strong>\n</div>\n"
                                    "<a target=\"_blank\" href=\"http://item.taobao.com/item.htm?id=102\" "
                                    "class=\"permalink\" style=\"\">\n纯棉T恤\n</a>\n"
                                    "<div class=\"price\"><s>&yen;</s><strong>39.90</strong>\n</div>\n");
    const std::string designedPage =
        g("<li><a class=\"item-name\" href=\"http://item.taobao.com/item.htm?spm=a1z10&id=201\" "
          "target=\"_blank\">真丝围巾</a><span class=\"c-price\">56.00</span></li>"
          "<li><a class=\"item-name\" href=\"http://item.taobao.com/item.htm?id=202\" "
          "target=\"_blank\">羊毛披肩</a><span class=\"c-price\">88.00</span></li>");
    // The two blanks before href are needed, since the pattern spells out exactly two.
    const std::string streetPage =
        g("<a title=\"保温杯 500ml\"  href=\"http://item.taobao.com/item.htm?id=301\" target=\"_blank\">"
          "<img src=\"x.jpg\"></a><em><strong>45.00 元</strong></em>");
    const std::string description =
        g("<P><img style=\"\"WIDTH: 750px\"\" src=\"\"http://img01.taobaocdn.com/imgextra/i1/a.jpg\"\" "
          "align=absMiddle></P><P>纯棉面料</P><TABLE background=\"\"http://img02.taobaocdn.com/bg.gif\"\">"
          "<TR><TD><IMG src=\"\"http://img03.taobaocdn.com/b.png\"\"></TD></TR></TABLE>");

    const std::vector<PatternCase> cases = {
        {"plainItems",
         kPlainItem,
         plainPage,
         {{"http://item.taobao.com/item.htm?id=101", g("2011新款 男士衬衫")},
          {"http://item.taobao.com/item.htm?id=102", g("纯棉T恤")}}},
        {"plainPrices", kPlainPrice, plainPage, {{"128.00"}, {"39.90"}}},
        {"designedItems", kDesignedItem, designedPage, {{"201", g("真丝围巾")}, {"202", g("羊毛披肩")}}},
        {"designedPrices", kDesignedPrice, designedPage, {{"56.00"}, {"88.00"}}},
        {"designedPatternOnPlainPage", kDesignedItem, plainPage, {}},
        {"streetItems", kStreetItem, streetPage, {{g("保温杯 500ml"), "301"}}},
        {"streetPrices", kStreetPrice(), streetPage, {{"45.00"}}},
        {"descriptionImagesAnyCase",
         kDescImage,
         description,
         {{"img01.taobaocdn.com/imgextra/i1/a.jpg"}, {"img03.taobaocdn.com/b.png"}}},
        {"descriptionBackgrounds", kDescBackground, description, {{"img02.taobaocdn.com/bg.gif"}}},
        {"chineseCharacters",
         kChineseCharacter,
         g("img01.taobaocdn.com/中文图.jpg"),
         {{g("中")}, {g("文")}, {g("图")}}},
        {"chineseCharactersNone", kChineseCharacter, "img01.taobaocdn.com/a.jpg", {}},
    };
    // One matcher serves all rows, so each Create also has to clear what the row before it left
    // behind.
    RegexMatcher matcher;
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(matcher.Create(c.pattern));
        ASSERT_EQ(matcher.Execute(c.text), static_cast<std::int32_t>(c.groups.size()));
        EXPECT_EQ(matcher.MatchCount(), static_cast<std::int32_t>(c.groups.size()));
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            for (std::size_t j = 0; j < c.groups[i].size(); ++j) {
                // The tables count from 0 and the matcher from 1, hence the added 1 on both
                // numbers.
                EXPECT_EQ(matcher.SubMatch(static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(j + 1)),
                          c.groups[i][j])
                    << "match " << i + 1 << " group " << j + 1;
            }
        }
    }
}

TEST(RegexMatcherSystemPatterns, ChineseCharacterMatchesWholeCharactersOnly) {
    // The GBK bytes of 中 (D6 D0) and 文 (CE C4) would match a byte range; characters must be decoded.
    RegexMatcher matcher;
    matcher.Create(kChineseCharacter);
    // These are double-byte characters too, but a full-width letter, a circled digit and
    // punctuation lie outside the range from 4E00 to 9FA5.
    EXPECT_EQ(matcher.Execute(g("ａ①，。")), 0);
    EXPECT_EQ(matcher.Execute(g("a中b")), 1);
    // The match is the whole character, both of its bytes.
    EXPECT_EQ(matcher.MatchValue(1), g("中"));
}

// ---- the dialect ---------------------------------------------------------------------------------------

TEST(RegexMatcherDialect, StrongElements) {
    RegexMatcher matcher;
    matcher.Create("<strong>(.*?)</strong>");
    // A greedy group would run from the first opening tag to the last closing one and give 1 match
    // instead of 3.
    EXPECT_EQ(matcher.Execute("<strong>1</strong> <strong>2</strong>x<strong>3</strong>"), 3);
    EXPECT_EQ(matcher.SubMatch(2, 1), "2");
    EXPECT_EQ(matcher.MatchValue(3), "<strong>3</strong>");

    // "." stops at a line feed, so the element spanning one is skipped, but not at a carriage return.
    EXPECT_EQ(matcher.Execute("<strong>1</strong><strong>a\nb</strong><strong>c\rd</strong>"), 2);
    EXPECT_EQ(matcher.SubMatch(2, 1), "c\rd");

    // Create is called without flags here, so ignoring case is what it does by default.
    matcher.Create("<STRONG>(.*?)</STRONG>");
    EXPECT_EQ(matcher.Execute("<strong>x</strong>"), 1);
    EXPECT_EQ(matcher.SubMatch(1, 1), "x");
}

// The three flags stand in the order in which Create takes them.
struct FlagCase {
    const char* name;
    std::string pattern;
    bool ignoreCase;
    bool multiline;
    bool global;
    std::string text;
    std::int32_t count;
};

TEST(RegexMatcherDialect, Flags) {
    // In "a\r\na\nba" the first "a" has a CR after it, which is no line end for "$", so only the
    // other two count. The pattern "x*" matches the empty text before each letter of "abc" and
    // once at its end, which makes 4. For two Chinese characters the count is 3; stepping by bytes
    // would give 5.
    const std::vector<FlagCase> cases = {
        {"caseMatters", "ABC", false, true, true, "abc ABC", 1},
        {"caseIgnored", "ABC", true, true, true, "abc ABC", 2},
        {"lineStarts", "^b", true, true, true, "b\nb\nab", 2},
        {"textStartOnly", "^b", true, false, true, "b\nb\nab", 1},
        {"lineEnds", "a$", true, true, true, "a\r\na\nba", 2},
        {"firstOnly", "a", true, true, false, "aaa", 1},
        {"emptyMatchesAdvance", "x*", true, true, true, "abc", 4},
        {"emptyMatchesAdvanceByCharacter", "x*", true, true, true, g("中文"), 3},
        {"whiteSpaceClass", "a\\s*b", true, true, true, "a \t\r\nb ab", 2},
        {"unicodeEscapeOutsideClass", "\\u4e2d", true, true, true, g("中国中"), 2},
        {"literalLineFeedInPattern", "a\nb", true, true, true, "a\nb a b", 1},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegexMatcher matcher;
        ASSERT_TRUE(matcher.Create(c.pattern, c.ignoreCase, c.multiline, c.global));
        EXPECT_EQ(matcher.Execute(c.text), c.count);
    }
}

TEST(RegexMatcherDialect, ReadsOutsideTheMatchesGiveEmptyTexts) {
    RegexMatcher matcher;
    // No pattern has been set yet, which counts as finding nothing.
    EXPECT_EQ(matcher.Execute("abc"), 0);
    EXPECT_EQ(matcher.SubMatch(1, 1), "");
    EXPECT_EQ(matcher.Pattern(), "");

    // Both matches have three groups, whichever alternative matched: "a" fills group 1 and "b"
    // fills group 3.
    matcher.Create("(a)(x)?|(b)");
    ASSERT_EQ(matcher.Execute("ab"), 2);
    EXPECT_EQ(matcher.SubMatchCount(), 3);
    EXPECT_EQ(matcher.SubMatch(1, 1), "a");
    EXPECT_EQ(matcher.SubMatch(1, 2), ""); // took no part
    EXPECT_EQ(matcher.SubMatch(2, 3), "b");
    // Tries numbers just below and above the valid ones, 1 to 2 for matches and 1 to 3 for groups.
    // Group 0 is not the whole match here; MatchValue gives that.
    for (auto [match, group] : std::vector<std::pair<int, int>>{{0, 1}, {3, 1}, {-1, 1}, {1, 0}, {1, 4}, {1, -1}}) {
        EXPECT_EQ(matcher.SubMatch(match, group), "") << match << "," << group;
    }
    EXPECT_EQ(matcher.MatchValue(0), "");
    EXPECT_EQ(matcher.MatchValue(3), "");

    EXPECT_EQ(matcher.Execute("zzz"), 0);
    // The pattern still has three groups, but without a match there are none to count.
    EXPECT_EQ(matcher.SubMatchCount(), 0);
}

TEST(RegexMatcherDialect, CreatingAgainForgetsTheMatches) {
    RegexMatcher matcher;
    matcher.Create("(b)");
    ASSERT_EQ(matcher.Execute("abc"), 1);
    EXPECT_TRUE(matcher.Create("(c)"));
    // The old match must be gone as soon as the pattern changes, not only at the next Execute.
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.SubMatch(1, 1), "");
    EXPECT_EQ(matcher.SubMatchCount(), 0);
    EXPECT_EQ(matcher.Pattern(), "(c)");
    EXPECT_EQ(matcher.Execute("abc"), 1);
    EXPECT_EQ(matcher.SubMatch(1, 1), "c");
}

TEST(RegexMatcherDialect, CreatingAPatternWithMoreGroupsReadsEveryGroup) {
    // The second pattern often lands where the freed first one was; its matches need room for more groups.
    RegexMatcher matcher;
    // Where memory gets reused is up to the allocator, so the sequence is repeated to give that
    // case a good chance to occur.
    for (int round = 0; round < 20; ++round) {
        matcher.Create("(ab)");
        ASSERT_EQ(matcher.Execute("ab"), 1);
        ASSERT_EQ(matcher.SubMatch(1, 1), "ab");
        matcher.Create("(a)(b)");
        ASSERT_EQ(matcher.Execute("ab"), 1);
        EXPECT_EQ(matcher.SubMatch(1, 1), "a");
        EXPECT_EQ(matcher.SubMatch(1, 2), "b");
        // Twelve groups, of which only the first two take part in the match; the last must still
        // be readable, as an empty text.
        matcher.Create("(a)(b)(c)?(d)?(e)?(f)?(g)?(h)?(i)?(j)?(k)?(l)?");
        ASSERT_EQ(matcher.Execute("ab"), 1);
        EXPECT_EQ(matcher.SubMatch(1, 2), "b");
        EXPECT_EQ(matcher.SubMatch(1, 12), "");
    }
}

TEST(RegexMatcherDialect, RejectedAndRunawayPatternsFindNothing) {
    RegexMatcher matcher;
    // Create accepts a pattern that does not compile and remembers it. Execute then finds nothing,
    // and Replace gives the text back unchanged.
    EXPECT_TRUE(matcher.Create("(unclosed"));
    EXPECT_EQ(matcher.Pattern(), "(unclosed");
    EXPECT_EQ(matcher.Execute("(unclosed"), 0);
    EXPECT_EQ(matcher.Replace("(unclosed", "x"), "(unclosed");

    // The first alternative matches at once; the second backtracks without end on the rest of the text.
    // The run stops at the engine's limit and gives nothing rather than the one match found before.
    matcher.Create("x|(a+)+$");
    // The "b" keeps "$" from holding after the letters, and a run of 40 letters can be split into
    // groups in 2^39 ways, far too many to try.
    EXPECT_EQ(matcher.Execute("x" + std::string(40, 'a') + "b"), 0);
    EXPECT_EQ(matcher.SubMatch(1, 1), "");
    // A run that was stopped does not spoil the matcher: the same pattern works on the next text.
    EXPECT_EQ(matcher.Execute("x"), 1);
}

TEST(RegexMatcherDialect, CopiesShareTheLastRun) {
    RegexMatcher matcher;
    matcher.Create("(\\d+)");
    ASSERT_EQ(matcher.Execute("a1 b22"), 2);
    // The copy is made after the run and so holds its matches. The new pattern given to the
    // original afterwards must not reach it.
    RegexMatcher copy = matcher;
    matcher.Create("x");
    EXPECT_EQ(copy.MatchCount(), 2);
    EXPECT_EQ(copy.SubMatch(2, 1), "22");
    EXPECT_EQ(copy.Pattern(), "(\\d+)");
    EXPECT_EQ(copy.Execute("333"), 1);
    EXPECT_EQ(copy.SubMatch(1, 1), "333");
    // Assignment replaces the pattern and the matches of the copy together; "x" has not been run
    // yet, so there are none.
    copy = matcher;
    EXPECT_EQ(copy.Pattern(), "x");
    EXPECT_EQ(copy.MatchCount(), 0);
}

TEST(RegexMatcherDialect, CopiesRunOnThreadsOfTheirOwn) {
    // Copies share the compiled pattern; each keeps its own matching state, so each may go to its own thread.
    RegexMatcher original;
    original.Create(kChineseCharacter);
    const std::string text = g("img.taobaocdn.com/新款衬衫.jpg");
    std::vector<RegexMatcher> copies(4, original);
    // Each thread writes only to its own element, so no lock is needed. The totals are read after
    // all threads have been joined.
    std::vector<int> mismatches(copies.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < copies.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // The text holds four Chinese characters among its ASCII ones, and the fourth is
                // the last before the file ending.
                if (copies[t].Execute(text) != 4 || copies[t].SubMatch(4, 1) != g("衫")) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(copies.size(), 0));
}

// The replacement may refer to groups as $1 or ${1}, and $$ stands for a single dollar sign.
struct ReplaceCase {
    const char* name;
    std::string pattern;
    bool global;
    std::string text;
    std::string replacement;
    std::string expected;
};

TEST(RegexMatcherDialect, Replace) {
    // With "7" as text, "${1}$$" puts in the group and then a dollar sign, which gives "7$". A
    // reference to a group that the pattern does not have leaves the whole text as it was instead
    // of deleting the match. The Chinese row has a GBK character right after $1, which must not be
    // taken as part of the group number.
    const std::vector<ReplaceCase> cases = {
        {"everyMatch", "a(\\d)", true, "a1 a2", "b$1", "b1 b2"},
        {"firstOnly", "a(\\d)", false, "a1 a2", "b$1", "b1 a2"},
        {"bracedGroupAndDollar", "(\\d)", true, "7", "${1}$$", "7$"},
        {"nothingMatches", "z", true, g("中文"), "y", g("中文")},
        {"chineseInAndOut", g("(中)"), true, g("中文中"), g("[$1国]"), g("[中国]文[中国]")},
        {"unknownGroupLeavesText", "a", true, "abc", "$9", "abc"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegexMatcher matcher;
        matcher.Create(c.pattern, true, true, c.global);
        EXPECT_EQ(matcher.Replace(c.text, c.replacement), c.expected);
    }
    RegexMatcher never;
    // Without a pattern nothing can match, so the text comes back as it is.
    EXPECT_EQ(never.Replace("abc", "x"), "abc");
}

} // namespace
} // namespace quillop::services

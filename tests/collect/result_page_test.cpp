#include "collect/result_page.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace quillop::testing {
namespace {

using collect::cutLargePage;
using collect::kLargePageBytes;
using collect::ResultPageReader;
using shell::ItemListRow;

const std::string host = "item.localhost:8080";

std::string address(const std::string& id) {
    return "http://" + host + "/item.htm?id=" + id;
}

std::string plainEntry(const std::string& link, const std::string& name, const std::string& price) {
    return "<dd class=\"detail\">\n<a target=\"_blank\" href=\"" + link + "\" class=\"permalink\" style=\"\">\n" +
           name + "\n            </a>\n<div class=\"price\">" +
           (price.empty() ? "" : "<s>&yen;</s><strong>" + price + "</strong>\n") + "</div></dd>\r\n";
}

std::string designedEntry(const std::string& id, const std::string& name, const std::string& price) {
    return "<dd class=\"detail\"><a class=\"item-name\" href=\"http://x/item.htm?id=" + id + "\" target=\"_blank\">" +
           name + "</a>\r\n<span class=\"c-price\">" + price + "</span></dd>\r\n";
}

std::string streetEntry(const std::string& id, const std::string& name, const std::string& price) {
    return "<li><a title=\"" + name + "\"  href=\"http://x/item.htm?id=" + id + "\" target=\"_blank\"><img></a>" +
           g("<strong>") + price + g(" 元</strong></li>\r\n");
}

struct PageCase {
    const char* name;
    std::string page;
    std::vector<ItemListRow> expected;
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ResultPageTest, ReadsTheRowsOfTheFirstLayoutThatFindsItems) {
    ResultPageReader reader;
    EXPECT_EQ(reader.readRows(GetParam().page, host), GetParam().expected);
}

const std::string shoes = g("运动鞋 男");
const std::string bag = g("双肩包");

INSTANTIATE_TEST_SUITE_P(
    Collect, ResultPageTest,
    ::testing::Values(
        PageCase{"plain",
                 plainEntry("http://x/item.htm?id=11&rn=1", shoes, "12.50") +
                     plainEntry("http://x/item.htm?ID=22&x=y", bag, "8.00"),
                 {{shoes, "12.50", address("11"), "11"}, {bag, "8.00", address("22"), "22"}}},
        PageCase{"plainIdAsLastKeyGivesNoRow",
                 plainEntry("http://x/item.htm?id=11", shoes, "12.50") +
                     plainEntry("http://x/item.htm?id=22&rn=1", bag, "8.00"),
                 // Paired by number: the second item keeps the second price.
                 {{bag, "8.00", address("22"), "22"}}},
        PageCase{"fewerPricesThanItems",
                 plainEntry("http://x/?id=1&a", "a", "1.00") + plainEntry("http://x/?id=2&a", "b", "") +
                     plainEntry("http://x/?id=3&a", "c", "3.00"),
                 // Paired by number alone: the second item takes the third item's price.
                 {{"a", "1.00", address("1"), "1"}, {"b", "3.00", address("2"), "2"}, {"c", "", address("3"), "3"}}},
        PageCase{"designedShop",
                 designedEntry("33", shoes, "99.00") + designedEntry("44", bag, "5.10"),
                 {{shoes, "99.00", address("33"), "33"}, {bag, "5.10", address("44"), "44"}}},
        PageCase{"shopStreet", streetEntry("55", shoes, "7.70"), {{shoes, "7.70", address("55"), "55"}}},
        PageCase{"plainWinsOverLaterLayouts",
                 designedEntry("33", bag, "99.00") + plainEntry("http://x/?id=11&a", shoes, "12.50"),
                 {{shoes, "12.50", address("11"), "11"}}},
        PageCase{
            "caseIgnored",
            "<A CLASS=\"ITEM-NAME\" HREF=\"http://x/?ID=66\" TARGET=\"_BLANK\">n</A><SPAN CLASS=\"C-PRICE\">1</SPAN>",
            {{"n", "1", address("66"), "66"}}},
        PageCase{"noLayout", "<html><body>nothing here</body></html>", {}}, PageCase{"empty", "", {}},
        // A server cut the first title inside a character: its lone lead byte becomes "?" and the quote after
        // it still closes the title, so no row is lost and the prices stay with their items.
        PageCase{"titleCutInsideACharacter",
                 streetEntry("55", "cut \xC4", "7.70") + streetEntry("66", shoes, "8.80"),
                 {{"cut ?", "7.70", address("55"), "55"}, {shoes, "8.80", address("66"), "66"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Filler of the given size without any marker the cut looks for.
std::string padding(std::size_t bytes) {
    return std::string(bytes, 'x');
}

TEST(ResultPage, LargePagesAreCutToTheirResultList) {
    const std::string next = g("下一页");
    const std::string jump = g("到第");
    const std::string list = plainEntry("http://x/?id=7&a", shoes, "1.00");
    const std::string outside = plainEntry("http://x/?id=9&a", bag, "2.00");

    const std::string large = outside + padding(kLargePageBytes) + next + list + jump + outside;
    EXPECT_EQ(cutLargePage(large), list);
    ResultPageReader reader;
    EXPECT_EQ(reader.readRows(large, host), (std::vector<ItemListRow>{{shoes, "1.00", address("7"), "7"}}));

    // No "下一页": the cut starts at the beginning.
    const std::string withoutNext = list + padding(kLargePageBytes) + jump + outside;
    EXPECT_EQ(cutLargePage(withoutNext), list + padding(kLargePageBytes));
    // No "到第" after the first "下一页": nothing is left, even with one before it.
    EXPECT_EQ(cutLargePage(jump + next + list + padding(kLargePageBytes)), "");
    EXPECT_TRUE(reader.readRows(next + list + padding(kLargePageBytes), host).empty());

    // At the limit the page is matched whole.
    const std::string atLimit = outside + next + list + jump;
    const std::string full = atLimit + padding(kLargePageBytes - atLimit.size());
    EXPECT_EQ(cutLargePage(full), full);
    EXPECT_EQ(cutLargePage(full + "y"), list);
}

TEST(ResultPage, CutMarkersAreWholeCharacters) {
    // "\xCF\xC2" is "下"; preceded by a lone lead byte it would be read as "\x81\xCF" + "\xC2..." instead.
    const std::string fakeNext = "\x81" + g("下一页");
    const std::string page = "a" + fakeNext + "b" + padding(kLargePageBytes) + g("下一页") + "LIST" + g("到第");
    EXPECT_EQ(cutLargePage(page), "LIST");
}

} // namespace
} // namespace quillop::testing

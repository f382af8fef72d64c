#include "collect/address_recognition.h"
#include "collect/shop_crawler.h"
#include "support/gbk.h"

#include <gtest/gtest.h>
#include <limits>

namespace quillop::testing {
namespace {

using collect::CategoryAddress;
using collect::CrawlTarget;

struct CategoryCase {
    const char* name;
    std::string address;
    std::int32_t listKind;
    std::string listId;
};

void PrintTo(const CategoryCase& c, std::ostream* os) {
    *os << c.name;
}

class CategoryTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(CategoryTest, FindsTheCategoryNumber) {
    const CategoryAddress found = collect::recognizeCategory(GetParam().address);
    EXPECT_EQ(found.listKind, GetParam().listKind);
    EXPECT_EQ(found.listId, GetParam().listId);
}

INSTANTIATE_TEST_SUITE_P(
    Collect, CategoryTest,
    ::testing::Values(
        CategoryCase{"scid", "http://s.example/search.htm?search=y&scid=123&viewType=grid", 1, "123"},
        CategoryCase{"scidAtTheEnd", "http://s.example/search.htm?search=y&scid=123", 1, ""},
        CategoryCase{"scidAsFirstKey", "http://s.example/search.htm?scid=123&search=y", 1, ""},
        CategoryCase{"catId", "http://s.example/search.htm?x=1&catId=456&y=2", 2, "456"},
        CategoryCase{"catIdWinsOverScid", "http://s.example/search.htm?a=1&scid=123&catId=456&b=2", 2, "456"},
        CategoryCase{"laterEmptyCatIdOverwritesScid", "http://s.example/search.htm?a=1&scid=123&catId=456", 2, ""},
        CategoryCase{"categoryPage", "http://s.example/category-1234.htm", 2, "1234"},
        CategoryCase{"categoryPageWithSearch", "http://s.example/category-1234.htm?search=y", 2, "1234"},
        CategoryCase{"trimmed", "http://s.example/search.htm?a=1&scid= 77 &b=2", 1, "77"},
        CategoryCase{"markersCaseSensitive", "http://s.example/search.htm?a=1&SCID=5&CATID=6&b", 0, ""},
        CategoryCase{"none", "http://s.example/search.htm?search=y", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressRecognition, WholePagesKeepsTheWholeNumberPart) {
    EXPECT_EQ(collect::wholePages("15"), 15);
    EXPECT_EQ(collect::wholePages(" 3 "), 3);
    EXPECT_EQ(collect::wholePages("2.9"), 2);
    EXPECT_EQ(collect::wholePages("7 pages"), 7);
    EXPECT_EQ(collect::wholePages("x"), 0);
    EXPECT_EQ(collect::wholePages("99999999999"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(collect::wholePages("-99999999999"), std::numeric_limits<std::int32_t>::min());
}

struct AddressCase {
    const char* name;
    std::string inputMode; // UTF-8
    std::int32_t listKind;
    std::string expected;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultPageAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ResultPageAddressTest, FollowsTheModeAndTheListKind) {
    CrawlTarget target;
    target.shopHost = "shop1.localhost:81";
    target.listKind = GetParam().listKind;
    target.listId = "1001";
    EXPECT_EQ(collect::resultPageAddress(g(GetParam().inputMode), target, 12), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Collect, ResultPageAddressTest,
    ::testing::Values(
        AddressCase{"shop", "店铺", 0, "http://shop1.localhost:81/search.htm?&pageNum=12"},
        AddressCase{"shopIgnoresTheListKind", "店铺", 2, "http://shop1.localhost:81/search.htm?&pageNum=12"},
        AddressCase{
            "categoryByScid", "列表", 1,
            "http://shop1.localhost:81/search.htm?&search=y&scid=1001&viewType=grid&orderType=_hotsell&pageNum=12"},
        AddressCase{
            "categoryByCatId", "列表", 2,
            "http://shop1.localhost:81/search.htm?&search=y&catId=1001&viewType=grid&orderType=_hotsell&pageNum=12"},
        AddressCase{"listWithoutKind", "列表", 0, ""}, AddressCase{"singleItem", "单品", 1, ""},
        AddressCase{"noMode", "", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillop::testing

/*
 * Feeds addresses and page fragments to the crawler's recognition functions and compares the
 * results exactly. A category address yields a list kind and number, which then select the form of
 * the result page address for a given mode and page. Pasted text is first reduced to one address,
 * and the item number is read from that; linked items are found by scanning HTML for two known
 * hosts. The texts that stand for user input are converted from UTF-8 to GBK before the calls.
 */
#include "collect/address_recognition.h"
#include "collect/shop_crawler.h"
#include "support/gbk.h"

#include <gtest/gtest.h>
#include <limits>

namespace quillop::testing {
namespace {

using collect::CategoryAddress;
using collect::CrawlTarget;

// listKind is 1 for an address with scid, 2 for one with catId or a category page, and 0 for
// neither. listId may be empty even when a kind was found.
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

// Kind and number are decided separately: "xscid=9" is enough to give kind 1, but the number needs
// a key that is exactly scid, so it stays empty. catId overrides scid wherever it comes, even when
// empty: "scid=123&catId=" gives kind 2 and no number, not 123. Upper-case SCID and CATID are not
// recognized at all.
INSTANTIATE_TEST_SUITE_P(
    Collect, CategoryTest,
    ::testing::Values(
        CategoryCase{"scid", "http://s.example/search.htm?search=y&scid=123&viewType=grid", 1, "123"},
        CategoryCase{"scidAtTheEnd", "http://s.example/search.htm?search=y&scid=123", 1, "123"},
        CategoryCase{"scidAsFirstKey", "https://s.example/search.htm?scid=123&search=y", 1, "123"},
        CategoryCase{"scidAsTheOnlyKey", "https://s.example/search.htm?scid=123", 1, "123"},
        CategoryCase{"scidLikeKeyIsNotScid", "http://s.example/search.htm?a=1&xscid=9&b=2", 1, ""},
        CategoryCase{"emptyScid", "http://s.example/search.htm?a=1&scid=&b=2", 1, ""},
        CategoryCase{"catId", "http://s.example/search.htm?x=1&catId=456&y=2", 2, "456"},
        CategoryCase{"catIdWinsOverScid", "http://s.example/search.htm?a=1&scid=123&catId=456&b=2", 2, "456"},
        CategoryCase{"catIdAtTheEndWinsOverScid", "http://s.example/search.htm?a=1&scid=123&catId=456", 2, "456"},
        CategoryCase{"laterEmptyCatIdOverwritesScid", "http://s.example/search.htm?a=1&scid=123&catId=&b=2", 2, ""},
        CategoryCase{"categoryPage", "http://s.example/category-1234.htm", 2, "1234"},
        CategoryCase{"categoryPageWithSearch", "http://s.example/category-1234.htm?search=y", 2, "1234"},
        CategoryCase{"trimmed", "http://s.example/search.htm?a=1&scid= 77 &b=2", 1, "77"},
        CategoryCase{"markersCaseSensitive", "http://s.example/search.htm?a=1&SCID=5&CATID=6&b", 0, ""},
        CategoryCase{"none", "http://s.example/search.htm?search=y", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading skips leading blanks and stops at the first character that does not belong to the whole
// number, so "2.9" gives 2 without rounding and "x" gives 0.
TEST(AddressRecognition, WholePagesKeepsTheWholeNumberPart) {
    EXPECT_EQ(collect::wholePages("15"), 15);
    EXPECT_EQ(collect::wholePages(" 3 "), 3);
    EXPECT_EQ(collect::wholePages("2.9"), 2);
    EXPECT_EQ(collect::wholePages("7 pages"), 7);
    EXPECT_EQ(collect::wholePages("x"), 0);
    // Values beyond 32 bits stop at the limits, here 2147483647 and below -2147483648, instead of
    // wrapping around to an unrelated page count.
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

// Host, listId 1001 and page 12 are the same in each case, so an empty result can come only from
// the mode or the list kind.
TEST_P(ResultPageAddressTest, FollowsTheModeAndTheListKind) {
    CrawlTarget target;
    target.shopHost = "shop1.localhost:81";
    target.listKind = GetParam().listKind;
    target.listId = "1001";
    EXPECT_EQ(collect::resultPageAddress(g(GetParam().inputMode), target, 12), GetParam().expected);
}

// In shop mode the list kind plays no part. In list mode it picks the key, scid for 1 and catId
// for 2, and kind 0 gives no address because there is no key to put the number under. The "&"
// straight after "?" belongs to the expected text.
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

namespace quillop::testing {
namespace {

struct PastedCase {
    const char* name;
    std::string text; // UTF-8
    std::string address;
    // True when the input as a whole was taken as the address, even if blanks or a fragment were
    // cut off; false when the address was picked out of surrounding text.
    bool asPasted;
    std::string queryId;
};

class PastedAddressTest : public ::testing::TestWithParam<PastedCase> {};

TEST_P(PastedAddressTest, NamesTheAddressToFetch) {
    const PastedCase& c = GetParam();
    const collect::PastedAddress pasted = collect::readPastedAddress(g(c.text));
    EXPECT_EQ(pasted.address, g(c.address));
    EXPECT_EQ(pasted.asPasted, c.asPasted);
    // The number is read from the reduced address, not from the pasted text, so a fragment or the
    // words around a link cannot supply an id.
    EXPECT_EQ(collect::queryItemId(pasted.address), c.queryId);
}

// An address inside a text ends at a blank or at the first double-byte character, as in
// "h.5XyZ「裙子」", and the first of several wins. Text without any address comes back unchanged with
// asPasted true, so that flag alone does not promise a usable address. An id must be the exact key
// and digits throughout: "id=12a" gives nothing rather than 12, and itemid and uid do not count.
INSTANTIATE_TEST_SUITE_P(
    Collect, PastedAddressTest,
    ::testing::Values(
        PastedCase{"plain", "http://item.taobao.com/item.htm?id=123", "http://item.taobao.com/item.htm?id=123", true,
                   "123"},
        PastedCase{"https", "https://item.taobao.com/item.htm?id=123", "https://item.taobao.com/item.htm?id=123", true,
                   "123"},
        PastedCase{"upperCaseScheme", "HTTPS://Item.Taobao.com/item.htm?id=9", "HTTPS://Item.Taobao.com/item.htm?id=9",
                   true, "9"},
        PastedCase{"noScheme", "item.taobao.com/item.htm?id=5", "item.taobao.com/item.htm?id=5", true, "5"},
        PastedCase{"portAndBlanks", "  https://item.localhost:8443/item.htm?id=7  ",
                   "https://item.localhost:8443/item.htm?id=7", true, "7"},
        PastedCase{"fragment", "https://item.taobao.com/item.htm?id=123#detail",
                   "https://item.taobao.com/item.htm?id=123", true, "123"},
        PastedCase{"idNotFirstKey", "https://item.taobao.com/item.htm?spm=a1z10.1&id=123&ns=1",
                   "https://item.taobao.com/item.htm?spm=a1z10.1&id=123&ns=1", true, "123"},
        PastedCase{"idLikeKeyIsNotId", "https://h5.m.taobao.com/awp/core/detail.htm?itemid=4&uid=5",
                   "https://h5.m.taobao.com/awp/core/detail.htm?itemid=4&uid=5", true, ""},
        PastedCase{"idNotDigits", "https://m.example/detail.htm?id=12a", "https://m.example/detail.htm?id=12a", true,
                   ""},
        PastedCase{"phoneItemPage", "https://h5.m.taobao.com/awp/core/detail.htm?ft=t&id=600123",
                   "https://h5.m.taobao.com/awp/core/detail.htm?ft=t&id=600123", true, "600123"},
        PastedCase{"shareText", "【淘宝】https://m.tb.cn/h.5XyZ?tk=Ab12 「好看的裙子」 点击链接直接打开",
                   "https://m.tb.cn/h.5XyZ?tk=Ab12", false, ""},
        PastedCase{"shareTextEndsAtDoubleByte", "复制这条信息http://m.tb.cn/h.5XyZ「裙子」", "http://m.tb.cn/h.5XyZ",
                   false, ""},
        PastedCase{"shareTextFirstAddressWins", "看看 https://item.taobao.com/item.htm?id=1#x 和 http://b/",
                   "https://item.taobao.com/item.htm?id=1", false, "1"},
        PastedCase{"noAddressAtAll", "请输入宝贝地址", "请输入宝贝地址", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Order in the page decides, not the order of the two host arguments: 77 on detail.x comes before
// 88 on item.x, though item.x is passed first. The shop link ahead of them is skipped, and the
// upper-case scheme and host still match.
TEST(LinkedItemTest, FindsTheFirstItemPageOnEitherHost) {
    EXPECT_EQ(
        collect::firstLinkedItemId("<a href=\"https://shop1/x\">s</a><a href=\"HTTPS://DETAIL.x/item.htm?id=77&a=1\">"
                                   "<a href=\"https://item.x/item.htm?id=88\">",
                                   "item.x", "detail.x"),
        "77");
    EXPECT_EQ(collect::firstLinkedItemId("<a href=\"https://item.x/item.htm?id=88\">", "item.x", "detail.x"), "88");
    // An item path with a valid id is not enough; the host must be one of the two.
    EXPECT_EQ(collect::firstLinkedItemId("<a href=\"https://other.x/item.htm?id=88\">", "item.x", "detail.x"), "");
}

} // namespace
} // namespace quillop::testing

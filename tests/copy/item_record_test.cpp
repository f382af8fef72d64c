/*
 * Checks how an item record is built from an item answer, its list row and the user's copy rules,
 * and how prices are multiplied and rounded. The table cases read from a small in-memory document,
 * while the ExtractFromXml tests load real XML through the same extraction function. In both, the
 * record is flattened to a map of field names and texts so that expectations can be written by
 * name. Each table case starts from rules that are switched off and turns on just what it needs.
 * The price functions are also tested directly, because their rounding works on decimal text and
 * has its own edge cases.
 */
#include "copy/item_record.h"
#include "services/file_io.h"
#include "services/xml_document.h"
#include "support/fixed_clock.h"
#include "support/gbk.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::copy {
namespace {

using testing::g;

// A small answer document with the worker document's two queries: element texts by path below
// item_get_response/item/. List members are written "skus/@1/price" and so on, as the paths name them.
class AnswerDocument {
public:
    // Takes paths relative to the item and stores them under the full path, so a table can write
    // "price" while the code under test asks for "item_get_response/item/price". The constructor
    // is not explicit, which lets a case give its answer as a plain braced list, and {} makes an
    // answer without fields. A path listed twice keeps its last value.
    AnswerDocument(std::initializer_list<std::pair<const std::string, std::string>> fields) {
        for (const auto& [path, value] : fields) {
            fields_["item_get_response/item/" + path] = value;
        }
    }
    // A path that is not stored gives an empty string, so an absent element and an empty one look
    // the same to the extraction.
    std::string GetText(std::string_view path) const {
        // The map compares with std::less<std::string>, which cannot look up a string_view, so the
        // path is copied into a string first.
        auto it = fields_.find(std::string(path));
        return it == fields_.end() ? std::string() : it->second;
    }
    // Counts members by probing @1, @2 and so on until one is absent. Numbers therefore have to
    // start at 1 and run without a gap: a table holding only @1 and @3 would count as one member.
    std::int32_t ChildCount(std::string_view path) const {
        int count = 0;
        // Members are numbered from 1, so the next one to look for is always count + 1.
        while (hasMember(path, count + 1)) {
            ++count;
        }
        return count;
    }

private:
    // A member exists as soon as one field is stored below it. A combination with just a quantity,
    // such as "skus/@1/quantity", still counts.
    bool hasMember(std::string_view path, int member) const {
        // The closing slash is part of the prefix on purpose. Without it, "@1" would also match
        // the keys of "@10" and a missing member could appear present.
        const std::string prefix = std::string(path) + "/@" + std::to_string(member) + "/";
        // Keys that begin with the prefix sort next to each other, starting at the lower bound, so
        // looking at this one entry is enough. For "skus/@2/" in the three-combination answer it
        // lands on "skus/@2/outer_id".
        auto it = fields_.lower_bound(prefix);
        return it != fields_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }
    // Keyed by full path. The ordering matters: hasMember searches by prefix with lower_bound,
    // which an unordered map does not offer.
    std::map<std::string, std::string> fields_;
};

// Flattens a record so that cases can name just the fields they care about and a failure can print
// the name. The keys are the ones the tables use in their expectations. A field added to
// ItemRecord must be added here too, or neither the tables nor the whole-record comparison will
// notice its value.
std::map<std::string, std::string> fieldsOf(const ItemRecord& r) {
    return {{"itemId", r.itemId},
            {"title", r.title},
            {"cid", r.cid},
            {"seller_cids", r.seller_cids},
            {"state", r.state},
            {"city", r.city},
            {"price", r.price},
            {"num", r.num},
            {"valid_thru", r.valid_thru},
            {"freight_payer", r.freight_payer},
            {"ems_fee", r.ems_fee},
            {"express_fee", r.express_fee},
            {"post_fee", r.post_fee},
            {"list_time", r.list_time},
            {"props", r.props},
            {"modified", r.modified},
            {"approve_status", r.approve_status},
            {"has_warranty", r.has_warranty},
            {"skus", r.skus},
            {"input_pids", r.input_pids},
            {"input_str", r.input_str},
            {"outer_id", r.outer_id},
            {"property_alias", r.property_alias},
            {"desc", r.desc},
            {"pictures", r.pictures}};
}

// Runs the extraction with a fixed list row and fixed progress numbers, so a case varies only in
// answer, rules and layout. Log texts are dropped unless the caller passes a vector to collect
// them.
ItemRecord extract(const AnswerDocument& document, const shell::CopyOptions& options, int layout,
                   std::vector<std::string>* lines = nullptr) {
    // The row's values differ from what the answers hold, which shows where a field comes from.
    // With an empty answer the record still has itemId "4242", so the id is taken from the row,
    // while title and price stay empty instead of falling back to "name" and "1.00".
    shell::ItemListRow row{"name", "1.00", "http://item/1", "4242"};
    // The three progress numbers reappear in the log lines as thread 3 and item 12/40, so
    // LogsFourProgressLinesWhateverTheAnswerHeld depends on them.
    return extractItemRecord(DocumentAnswer(document), row, options, layout, ItemProgress{3, 12, 40},
                             [&](const std::string& text) {
                                 // The pointer is null for callers that do not look at the log, so
                                 // it has to be tested each time a text arrives.
                                 if (lines) {
                                     lines->push_back(text);
                                 }
                             });
}

// One row of the extraction tables: an answer, a change to the rules, a layout and the fields
// expected afterwards.
struct ExtractCase {
    // Becomes the last part of the test's name through the generator lambda. GoogleTest accepts
    // only letters, digits and underscores there, and names must be unique within one
    // instantiation.
    const char* name;
    AnswerDocument answer;
    // Edits a fresh set of options made by rulesOff. Null means that the case runs with those
    // options as they are.
    std::function<void(shell::CopyOptions&)> rules;
    // In these tables the layout changes the freight code: "seller" becomes 2 in layout 4 and 1 in
    // layout 5, and "buyer" is the reverse. Other texts pass through, so "Seller" with a capital
    // stays "Seller", and an empty payer becomes "0".
    int layout;
    std::map<std::string, std::string> expected; // only the fields named here are checked
};

// The starting point for the tests of whole records. Price adjustment and uniform stock are left
// at their defaults, which the cases rely on being off: PriceUntouchedWhenAdjustmentOff sets a
// percentage and decimals and still expects "12.50".
shell::CopyOptions rulesOff() {
    shell::CopyOptions o;
    // An empty decimals box means no rounding. It lets a case that sets only a percentage see the
    // plain product, such as 12.50 at 90 percent giving 11.25.
    o.priceDecimals = "";
    return o;
}

// An empty fixture that ties the test body to its parameter type. Two instantiations share it,
// Cases and Quotes, so a change to the body affects both tables.
class Extract : public ::testing::TestWithParam<ExtractCase> {};

// Applies the case's rules to fresh options, extracts once and compares the named fields. A field
// that a case leaves out is not checked, so a case says nothing about side effects elsewhere in
// the record.
TEST_P(Extract, FillsTheRecord) {
    const ExtractCase& c = GetParam();
    // Options are built anew for each case. The rule functions modify them in place, and shared
    // options would carry one case's settings into the next.
    shell::CopyOptions options = rulesOff();
    // Calling an empty std::function throws std::bad_function_call, so cases that pass nullptr
    // must skip the call.
    if (c.rules) {
        c.rules(options);
    }
    const auto fields = fieldsOf(extract(c.answer, options, c.layout));
    for (const auto& [name, value] : c.expected) {
        // The lookup uses at(), so a misspelt field name in a table throws and fails the test,
        // where operator[] on a non-const map would quietly compare with an empty text. Streaming
        // the name tells which field differed.
        EXPECT_EQ(fields.at(name), value) << name;
    }
}

// The numbers are chosen to tell results apart. The item's num is 9 while the combinations hold 5
// + 6 + 7 = 18, so a total that was kept cannot be confused with one that was summed. All prices
// are 100, so a percentage applied twice to one of them would stand out at once.
const AnswerDocument kThreeSkus{{"price", "100"},          {"num", "9"},
                                {"skus/@1/price", "100"},  {"skus/@1/quantity", "5"},
                                {"skus/@1/outer_id", "A"}, {"skus/@1/properties", "1:1"},
                                {"skus/@2/price", "100"},  {"skus/@2/quantity", "6"},
                                {"skus/@2/outer_id", "B"}, {"skus/@2/properties", "1:2"},
                                {"skus/@3/price", "100"},  {"skus/@3/quantity", "7"},
                                {"skus/@3/outer_id", "C"}, {"skus/@3/properties", "1:3"}};

// Combinations are written as price:quantity:outer_id:properties, each closed by a semicolon, with
// one more semicolon after the list: two of them give "9.90:5:A1:1:10;9.90:7:A2:1:11;;" and none
// gives ";". Leading blanks of a value are dropped, the ideographic space included, but "4 " keeps
// its trailing blank. The props text gains a semicolon even when it already ends in one, so
// "1:2;3:4;" becomes "1:2;3:4;;", whereas ";1:2" is expected unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, Extract,
                         ::
                             testing::Values(ExtractCase{"EmptyAnswer",
                                                         {},
                                                         nullptr,
                                                         5,
                                                         {{"itemId", "4242"},
                                                          {"title", ""},
                                                          {"price", ""},
                                                          {"freight_payer", "0"},
                                                          {"approve_status", "100"},
                                                          {"has_warranty", "0"},
                                                          {"props", ";"},
                                                          {"skus", ";"},
                                                          {"property_alias", ";"},
                                                          {"desc", ""},
                                                          {"pictures", ""}}},
                                             ExtractCase{"PlainFieldsAsTheAnswerHoldsThem",
                                                         {{"cid", "50010850"},
                                                          {"seller_cids", ",12,34,"},
                                                          {"location/state", g("浙江")},
                                                          {"location/city", g("杭州")},
                                                          {"num", "30"},
                                                          {"valid_thru", "7"},
                                                          {"ems_fee", "20.00"},
                                                          {"express_fee", "10.00"},
                                                          {"post_fee", "5.00"},
                                                          {"list_time", "2013-07-09 12:00:00"},
                                                          {"modified", "2013-07-09 13:00:00"},
                                                          {"input_pids", "20000"},
                                                          {"input_str", g("品牌")},
                                                          {"outer_id", "X-1"},
                                                          {"property_alias", "1627207:28320:Red"}},
                                                         nullptr,
                                                         5,
                                                         {{"cid", "50010850"},
                                                          {"seller_cids", ",12,34,"},
                                                          {"state", g("浙江")},
                                                          {"city", g("杭州")},
                                                          {"num", "30"},
                                                          {"valid_thru", "7"},
                                                          {"ems_fee", "20.00"},
                                                          {"express_fee", "10.00"},
                                                          {"post_fee", "5.00"},
                                                          {"list_time", "2013-07-09 12:00:00"},
                                                          {"modified", "2013-07-09 13:00:00"},
                                                          {"input_pids", "20000"},
                                                          {"input_str", g("品牌")},
                                                          {"outer_id", "X-1"},
                                                          {"property_alias", "1627207:28320:Red;"}}},
                                             ExtractCase{"TitleEntitiesAndMarkers",
                                                         {{"title", "A&amp;B|C*D"}},
                                                         nullptr,
                                                         5,
                                                         {{"title", "A B C D"}}},
                                             // One pass: removing "amp;" can leave an "&amp;" that stays.
                                             ExtractCase{"TitleCleanUpIsOnePass",
                                                         {{"title", "&aamp;mp;"}},
                                                         nullptr,
                                                         5,
                                                         {{"title", "&amp;"}}},
                                             ExtractCase{"TitleApostropheNothingTrimmed",
                                                         {{"title", "Tom&apos;s No.1?"}},
                                                         nullptr,
                                                         5,
                                                         {{"title", "Tom's No 1 "}}},
                                             ExtractCase{"TitleAngleBracketsAndBareAmp",
                                                         {{"title", "<b>x</b>amp;y"}},
                                                         nullptr,
                                                         5,
                                                         {{"title", " b x /b y"}}},
                                             // "\x81|" is one double-byte character whose trail byte is "|": it stays
                                             // whole.
                                             ExtractCase{"TitleTrailByteIsNoBar",
                                                         {{"title", "\x81|a|b"}},
                                                         nullptr,
                                                         5,
                                                         {{"title", "\x81|a b"}}},
                                             ExtractCase{
                                                 "DescriptionCleanUp",
                                                 {{"desc",
                                                   "&lt;img src=&quot;http://p/1.jpg&quot;&gt;a,b\r\nc\nd&amp;nbsp;e"}},
                                                 nullptr,
                                                 5,
                                                 {{"desc", "<img src=\"\"http://p/1.jpg\"\">a" + g("，") + "bc\nd e"}}},
                                             ExtractCase{"SkusInDocumentOrder",
                                                         {{"skus/@1/price", "9.90"},
                                                          {"skus/@1/quantity", "5"},
                                                          {"skus/@1/outer_id", "A1"},
                                                          {"skus/@1/properties", "1:10"},
                                                          {"skus/@2/price", "9.90"},
                                                          {"skus/@2/quantity", "7"},
                                                          {"skus/@2/outer_id", "A2"},
                                                          {"skus/@2/properties", "1:11"}},
                                                         nullptr,
                                                         5,
                                                         {{"skus", "9.90:5:A1:1:10;9.90:7:A2:1:11;;"}}},
                                             ExtractCase{"SkuBlanksTrimmedAtEachStep",
                                                         {{"skus/@1/price", " 1"},
                                                          {"skus/@1/quantity", "2"},
                                                          {"skus/@2/price", g("\u3000") + "3"},
                                                          {"skus/@2/quantity", "4 "}},
                                                         nullptr,
                                                         5,
                                                         {{"skus", "1:2::;3:4 ::;;"}}},
                                             ExtractCase{"ItemPriceAdjustedOnceSkusEach",
                                                         kThreeSkus,
                                                         [](shell::CopyOptions& o) {
                                                             // The item and each of its three combinations must
                                                             // be adjusted exactly once. 100 at 80 percent is 80;
                                                             // if the item price were adjusted again inside the
                                                             // loop over combinations, it would come out as 64 or
                                                             // less.
                                                             o.adjustPrice = true;
                                                             o.pricePercent = "80";
                                                         },
                                                         5,
                                                         {{"price", "80"},
                                                          {"num", "9"},
                                                          {"skus", "80:5:A:1:1;80:6:B:1:2;80:7:C:1:3;;"}}},
                                             // The item's total is the sum of its combinations, as the marketplace
                                             // checks on upload.
                                             ExtractCase{"UniformStockSumsOverTheCombinations",
                                                         kThreeSkus,
                                                         [](shell::CopyOptions& o) {
                                                             // Each combination's quantity is replaced by 100,
                                                             // and num becomes 3 * 100 = 300. Neither the
                                                             // answer's 9 nor the plain value 100 would match the
                                                             // combinations.
                                                             o.uniformStock = true;
                                                             o.stockValue = "100";
                                                         },
                                                         5,
                                                         {{"price", "100"},
                                                          {"num", "300"},
                                                          {"skus", "100:100:A:1:1;100:100:B:1:2;100:100:C:1:3;;"}}},
                                             ExtractCase{"UniformStockWithoutCombinationsIsTheValue",
                                                         {{"num", "9"}},
                                                         [](shell::CopyOptions& o) {
                                                             // With no combinations there is nothing to sum, so
                                                             // num takes the value itself. The leading zero of
                                                             // "0120" shows that the text is copied and not
                                                             // parsed and written back, which would give "120".
                                                             o.uniformStock = true;
                                                             o.stockValue = "0120";
                                                         },
                                                         5,
                                                         {{"num", "0120"}, {"skus", ";"}}},
                                             ExtractCase{
                                                 "UniformStockOffKeepsTheAnswers",
                                                 kThreeSkus,
                                                 [](shell::CopyOptions& o) { o.stockValue = "100"; },
                                                 5,
                                                 {{"num", "9"}, {"skus", "100:5:A:1:1;100:6:B:1:2;100:7:C:1:3;;"}}},
                                             ExtractCase{"StockValueTakenAsText",
                                                         {{"num", "9"}, {"skus/@1/quantity", "5"}},
                                                         [](shell::CopyOptions& o) {
                                                             // A stock value that is not a number still goes into
                                                             // the combinations as text, but no total can be
                                                             // formed from it, so num keeps the answer's 9.
                                                             o.uniformStock = true;
                                                             o.stockValue = g("十");
                                                         },
                                                         5,
                                                         {{"num", "9"}, {"skus", ":" + g("十") + "::;;"}}},
                                             ExtractCase{"EmptyStockValueKeepsNum",
                                                         {{"num", "9"}, {"skus/@1/quantity", "5"}},
                                                         [](shell::CopyOptions& o) {
                                                             // An empty value is handled like other text in the
                                                             // combinations: the quantity 5 is replaced by
                                                             // nothing, leaving ":::;;". The item's num stays at
                                                             // 9 and is not blanked.
                                                             o.uniformStock = true;
                                                             o.stockValue = "";
                                                         },
                                                         5,
                                                         {{"num", "9"}, {"skus", ":::;;"}}},
                                             ExtractCase{"NegativeStockValueKeepsNum",
                                                         {{"num", "9"}},
                                                         [](shell::CopyOptions& o) {
                                                             // There are no combinations here, so the value would
                                                             // be taken directly as num. The minus sign rules it
                                                             // out, and the answer's 9 remains.
                                                             o.uniformStock = true;
                                                             o.stockValue = "-5";
                                                         },
                                                         5,
                                                         {{"num", "9"}}},
                                             // 2^62 fits, its double does not.
                                             ExtractCase{"StockSumThatFitsIn64Bits",
                                                         {{"num", "9"}, {"skus/@1/quantity", "5"}},
                                                         [](shell::CopyOptions& o) {
                                                             // One combination makes the sum equal to the value,
                                                             // 2^62 - 1. The digits must come back exactly, which
                                                             // also rules out floating point: a double has 53
                                                             // significant bits and would turn the final 3 into a
                                                             // 4.
                                                             o.uniformStock = true;
                                                             o.stockValue = "4611686018427387903";
                                                         },
                                                         5,
                                                         {{"num", "4611686018427387903"}}},
                                             ExtractCase{
                                                 "StockSumThatOverflowsKeepsNum",
                                                 {{"num", "9"}, {"skus/@1/quantity", "5"}, {"skus/@2/quantity", "6"}},
                                                 [](shell::CopyOptions& o) {
                                                     // Two combinations of 2^62 add up to 2^63, one more
                                                     // than a signed 64-bit integer can hold. The sum is
                                                     // given up and num keeps 9, yet both combinations
                                                     // still carry the value, because they take it as
                                                     // text and need no arithmetic.
                                                     o.uniformStock = true;
                                                     o.stockValue = "4611686018427387904";
                                                 },
                                                 5,
                                                 {{"num", "9"},
                                                  {"skus", ":4611686018427387904::;:4611686018427387904::;;"}}},
                                             ExtractCase{"StockValueBeyond64BitsKeepsNum",
                                                         {{"num", "9"}, {"skus/@1/quantity", "5"}},
                                                         [](shell::CopyOptions& o) {
                                                             // Here the value itself is too large to parse, so
                                                             // the case fails before any adding, unlike the one
                                                             // above where only the sum overflows. Both end the
                                                             // same way, with num unchanged.
                                                             o.uniformStock = true;
                                                             o.stockValue = "99999999999999999999";
                                                         },
                                                         5,
                                                         {{"num", "9"}}},
                                             ExtractCase{"PriceWithoutSkus",
                                                         {{"price", "12.50"}},
                                                         [](shell::CopyOptions& o) {
                                                             // 12.50 * 90 / 100 = 11.25, and with the decimals
                                                             // box empty the result is not rounded. The item
                                                             // price has to be adjusted even though there are no
                                                             // combinations to go through.
                                                             o.adjustPrice = true;
                                                             o.pricePercent = "90";
                                                         },
                                                         5,
                                                         {{"price", "11.25"}, {"skus", ";"}}},
                                             ExtractCase{"PriceUntouchedWhenAdjustmentOff",
                                                         {{"price", "12.50"}},
                                                         [](shell::CopyOptions& o) {
                                                             // The adjustment switch is deliberately not set. If
                                                             // either setting took effect alone, the price would
                                                             // change: the percentage gives 11.25, and rounding
                                                             // to whole units gives 13. The expected text also
                                                             // keeps its trailing zero, so the price is not
                                                             // rewritten at all.
                                                             o.pricePercent = "90";
                                                             o.priceDecimals = "0";
                                                         },
                                                         5,
                                                         {{"price", "12.50"}}},
                                             ExtractCase{"PriceRoundedToDecimals",
                                                         {{"price", "12.50"}, {"skus/@1/price", "2.01"}},
                                                         [](shell::CopyOptions& o) {
                                                             // Rounding follows the multiplication and applies to
                                                             // both kinds of price: 12.50 becomes 11.25 and then
                                                             // 11.3, while the combination's 2.01 becomes 1.809
                                                             // and then 1.8.
                                                             o.adjustPrice = true;
                                                             o.pricePercent = "90";
                                                             o.priceDecimals = "1";
                                                         },
                                                         5,
                                                         {{"price", "11.3"}, {"skus", "1.8:::;;"}}},
                                             ExtractCase{"FreightSellerLayout4",
                                                         {{"freight_payer", "seller"}},
                                                         nullptr,
                                                         4,
                                                         {{"freight_payer", "2"}}},
                                             ExtractCase{"FreightSellerLayout5",
                                                         {{"freight_payer", "seller"}},
                                                         nullptr,
                                                         5,
                                                         {{"freight_payer", "1"}}},
                                             ExtractCase{"FreightBuyerLayout4",
                                                         {{"freight_payer", "buyer"}},
                                                         nullptr,
                                                         4,
                                                         {{"freight_payer", "1"}}},
                                             ExtractCase{"FreightBuyerLayout5",
                                                         {{"freight_payer", "buyer"}},
                                                         nullptr,
                                                         5,
                                                         {{"freight_payer", "2"}}},
                                             ExtractCase{"FreightOther",
                                                         {{"freight_payer", "Seller"}},
                                                         nullptr,
                                                         4,
                                                         {{"freight_payer", "Seller"}}},
                                             ExtractCase{"StatusOnsale",
                                                         {{"approve_status", "onsale"}},
                                                         nullptr,
                                                         5,
                                                         {{"approve_status", "200"}}},
                                             ExtractCase{"StatusOther",
                                                         {{"approve_status", "instock"}},
                                                         nullptr,
                                                         5,
                                                         {{"approve_status", "instock"}}},
                                             ExtractCase{"WarrantyTrue",
                                                         {{"has_warranty", "true"}},
                                                         nullptr,
                                                         5,
                                                         {{"has_warranty", "1"}}},
                                             ExtractCase{"WarrantyOther",
                                                         {{"has_warranty", "True"}},
                                                         nullptr,
                                                         5,
                                                         {{"has_warranty", "0"}}},
                                             ExtractCase{"PropsEndingInSemicolon",
                                                         {{"props", "1:2;3:4;"}},
                                                         nullptr,
                                                         5,
                                                         {{"props", "1:2;3:4;;"}}},
                                             ExtractCase{"PropsWithoutSemicolon",
                                                         {{"props", "1:2"}},
                                                         nullptr,
                                                         5,
                                                         {{"props", "1:2;"}}},
                                             ExtractCase{"PropsOnlyLeadingSemicolon",
                                                         {{"props", ";1:2"}},
                                                         nullptr,
                                                         5,
                                                         {{"props", ";1:2"}}},
                                             ExtractCase{"ReplacementsInTitleAndDescription",
                                                         {{"title", g("QQ12345 正品 QQ")}, {"desc", g("加QQ,微信")}},
                                                         [](shell::CopyOptions& o) {
                                                             // Replacement texts get the clean-up of the field
                                                             // they go into. "V.X" turns into "V X" in the title
                                                             // but keeps its dot in the description. The last
                                                             // text shows the description's rules: the comma
                                                             // becomes a full-width one, quotes are doubled and
                                                             // the CR LF pair is removed. A lone line feed would
                                                             // stay, as DescriptionCleanUp expects. The pair with
                                                             // an empty search text is skipped, since an empty
                                                             // text would match everywhere.
                                                             o.replacements = {
                                                                 shell::ReplacementPair{"QQ", "V.X"},
                                                                 shell::ReplacementPair{"", "ignored"},
                                                                 shell::ReplacementPair{g("微信"), "a,\"b\"\r\nc"}};
                                                         },
                                                         5,
                                                         {{"title", g("V X12345 正品 V X")},
                                                          {"desc", g("加V.X，a，\"\"b\"\"c")}}},
                                             ExtractCase{"ReplacementsInOrderOnCleanedTexts",
                                                         {{"title", "a.b"}, {"desc", "&quot;x&quot;"}},
                                                         [](shell::CopyOptions& o) {
                                                             // Pairs run in order, each on the result of the one
                                                             // before, and only after the field's clean-up. The
                                                             // title goes from "a.b" to "a b", then to "c", then
                                                             // to d"e. In the description the third pair finds
                                                             // its quote although the cleaned text already holds
                                                             // two, and it replaces both, leaving y with the
                                                             // closing doubled quote.
                                                             o.replacements = {shell::ReplacementPair{"a b", "c"},
                                                                               shell::ReplacementPair{"c", "d\"e"},
                                                                               shell::ReplacementPair{"\"x", "y"}};
                                                         },
                                                         5,
                                                         {{"title", "d\"e"}, {"desc", "y\"\""}}},
                                             ExtractCase{"ReplacementIsCaseSensitiveAndDoubleByteAware",
                                                         {{"title", "\x81|qq"}},
                                                         [](shell::CopyOptions& o) {
                                                             // Searching must step by character and not by byte.
                                                             // The title's "|" is the second byte of a
                                                             // double-byte character, and replacing it would
                                                             // leave a broken lead byte behind. "QQ" does not
                                                             // match "qq", and the empty pair changes nothing.
                                                             o.replacements = {shell::ReplacementPair{"|", "x"},
                                                                               shell::ReplacementPair{"QQ", "y"},
                                                                               shell::ReplacementPair{}};
                                                         },
                                                         5,
                                                         {{"title", "\x81|qq"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Quotes are doubled once: the description's by its clean-up, every other field's by the import record.
INSTANTIATE_TEST_SUITE_P(Quotes, Extract,
                         ::testing::Values(ExtractCase{"RawQuotesInTheDescriptionAreDoubledOnce",
                                                       {{"desc", "<p class=\"a\">&quot;b&quot; \"\"</p>"}},
                                                       nullptr,
                                                       5,
                                                       {{"desc", "<p class=\"\"a\"\">\"\"b\"\" \"\"\"\"</p>"}}},
                                           // The left box is what the user sees: one quote where the field
                                           // holds two.
                                           ExtractCase{"ReplacementOfAQuoteKeepsTheFieldWhole",
                                                       {{"title", "a\"b"}, {"desc", "a\"b &quot;c\""}},
                                                       [](shell::CopyOptions& o) {
                                                           // The title holds single quotes and the description
                                                           // doubled ones, so one pair has to match both forms.
                                                           // The description is first cleaned to a""b ""c"",
                                                           // the first pair makes it Xb ""c"", and the second
                                                           // puts Y"" in place of ""c. Four quotes then follow
                                                           // the Y, an even number, so the field stays well
                                                           // formed for the import.
                                                           o.replacements = {shell::ReplacementPair{"a\"", "X"},
                                                                             shell::ReplacementPair{"\"c", "Y\""},
                                                                             shell::ReplacementPair{}};
                                                       },
                                                       5,
                                                       {{"title", "Xb"}, {"desc", "Xb Y\"\"\"\""}}},
                                           ExtractCase{"QuotesInTheTitleStayAsTheAnswerHasThem",
                                                       {{"title", "27\" LED"}},
                                                       nullptr,
                                                       5,
                                                       {{"title", "27\" LED"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The four lines are logged even for an answer without any field, so the log alone does not tell
// whether an item was really read.
TEST(ExtractItemRecord, LogsFourProgressLinesWhateverTheAnswerHeld) {
    // Must exist before the extraction runs, since the log lines are stamped with this time.
    // Minute 5 and second 9 are single digits on purpose: the expected stamp has no leading zeros.
    testing::FixedClock clock(2013, 7, 9, 14, 5, 9);
    std::vector<std::string> lines;
    extract(AnswerDocument{}, rulesOff(), 5, &lines);
    // Compared as exact GBK bytes, line ends included. The wording is not uniform: the first two
    // lines have one blank after "12/40" and the last two have two, and the success lines order
    // their words differently. Tidying one of them in the code breaks this test.
    const std::vector<std::string> expected = {
        g("2013年7月9日14时5分9秒线程：3  开始获取 第：12/40 个宝贝   基本信息！\r\n"),
        g("2013年7月9日14时5分9秒线程：3  获取成功 第：12/40 个宝贝   基本信息！\r\n"),
        g("2013年7月9日14时5分9秒线程：3  开始获取 第：12/40  个宝贝   描述信息！\r\n"),
        g("2013年7月9日14时5分9秒线程：3  成功获取 第：12/40  个宝贝   描述信息！\r\n")};
    EXPECT_EQ(lines, expected);
}

// Extracts a full item and then a sparse one with the same options, because items are copied one
// after another and a value left over from the last one would end up in the wrong listing.
TEST(ExtractItemRecord, SecondItemCarriesNothingOfTheFirst) {
    shell::CopyOptions options = rulesOff();
    ItemRecord first = extract(kThreeSkus, options, 5);
    // Extraction leaves pictures empty, so the first record is given a value by hand. Should the
    // two records share storage, it would show up in the second.
    first.pictures = "a:1:0:|;";
    // This answer has only a title. Each other field must therefore come from the defaults, such
    // as ";" for the combinations, and not from the three combinations read before.
    ItemRecord second = extract(AnswerDocument{{"title", "Second"}}, options, 5);
    EXPECT_EQ(second.skus, ";");
    EXPECT_EQ(second.price, "");
    EXPECT_EQ(second.pictures, "");
    EXPECT_EQ(second.title, "Second");
}

// Parses the bytes and hands back the document. EXPECT is used because ASSERT returns without a
// value and does not compile in a function that returns one. After a failed load the test thus
// goes on, and later mismatches are only consequences of the first failure, which prints the
// bytes.
services::XmlDocument loadedAnswer(const std::string& bytes) {
    services::XmlDocument document;
    EXPECT_TRUE(document.Load(bytes)) << bytes;
    return document;
}

// Reads a file from the copy folder of the test data. QUILLOP_TEST_DATA_DIR has to be defined by
// the build. A file that cannot be read is reported by name, but the caller still continues with
// whatever bytes there are.
std::string fixture(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(services::readWholeFile(std::string(QUILLOP_TEST_DATA_DIR) + "/copy/" + name, bytes)) << name;
    return bytes;
}

// Checks the whole path with a real XML document, so it covers what the in-memory answers cannot:
// that the paths the extraction asks for are understood by the actual parser.
TEST(ExtractFromXml, ReadsEveryFieldByPath) {
    const services::XmlDocument answer = loadedAnswer(fixture("item_get_answer.xml"));
    shell::CopyOptions options = rulesOff();
    options.adjustPrice = true;
    options.pricePercent = "90";
    options.priceDecimals = "1";
    // The row supplies the record's itemId, so its last value must be the id expected below.
    const shell::ItemListRow row{"name", "49.90", "http://item/17233842912", "17233842912"};
    // Layout 4 is used here, which is why a freight_payer of "1" stands for the buyer. The log is
    // not of interest and goes to an empty callback.
    const ItemRecord r = extractItemRecord(answer, row, options, 4, ItemProgress{1, 1, 1}, [](const std::string&) {});

    // Lists the complete record. The item's num is 120 although the combinations add up to 60 + 55
    // = 115, as no total is computed while uniform stock is off. The properties inside a
    // combination contain semicolons of their own, so the skus text cannot be split on semicolons
    // alone.
    const std::map<std::string, std::string> expected = {
        {"itemId", "17233842912"},
        {"title", g("2013夏装新款 韩版 纯棉短袖T恤 女   包邮")},
        {"cid", "50000671"},
        {"seller_cids", ",509481911,"},
        {"state", g("浙江")},
        {"city", g("杭州")},
        {"price", "44.9"},
        {"num", "120"},
        {"valid_thru", "7"},
        {"freight_payer", "1"},
        {"ems_fee", "20.00"},
        {"express_fee", "10.00"},
        {"post_fee", "8.00"},
        {"list_time", "2013-07-01 10:20:30"},
        {"props", "20000:29534;1627207:28320;20509:28314;"},
        {"modified", "2013-07-08 09:00:00"},
        {"approve_status", "200"},
        {"has_warranty", "1"},
        {"skus", "44.9:60:T-100-S:1627207:28320;20509:28314;46.8:55:T-100-M:1627207:28320;20509:28315;;"},
        {"input_pids", "20000"},
        {"input_str", g("自有品牌")},
        {"outer_id", "T-100"},
        {"property_alias", g("1627207:28320:白色;")},
        {"desc", g("<p><img src=\"\"http://img.example/desc/a.jpg\"\"></p><p>面料：纯棉， 舒适， 透气 </p>")},
        {"pictures", ""}};
    // Compares the maps as a whole, unlike the table cases. A field that is filled by mistake
    // fails here just like a missing one.
    EXPECT_EQ(fieldsOf(r), expected);
}

// An error answer is well-formed XML and loads without complaint. It simply has nothing below the
// item path, so each lookup comes back empty and the extraction returns normally.
TEST(ExtractFromXml, ErrorAnswerGivesAnEmptyTitle) {
    const services::XmlDocument answer =
        loadedAnswer("<error_response><code>27</code><msg>Invalid session</msg></error_response>");
    const ItemRecord r =
        extractItemRecord(answer, shell::ItemListRow{}, rulesOff(), 5, ItemProgress{}, [](const std::string&) {});
    // The title is empty and the fields below hold the same defaults as in the EmptyAnswer case. A
    // value such as "100" or ";" is therefore no sign that an item was actually received.
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.freight_payer, "0");
    EXPECT_EQ(r.approve_status, "100");
    EXPECT_EQ(r.skus, ";");
    EXPECT_EQ(r.props, ";");
    EXPECT_EQ(r.property_alias, ";");
}

// Inside CDATA the parser delivers the angle brackets as plain characters, so they reach the title
// clean-up as if typed by the seller.
TEST(ExtractFromXml, MarkupInACdataTitleIsCleanedUp) {
    const services::XmlDocument answer =
        loadedAnswer("<item_get_response><item><title><![CDATA[<b>A|B</b>?]]></title></item></item_get_response>");
    const ItemRecord r =
        extractItemRecord(answer, shell::ItemListRow{}, rulesOff(), 5, ItemProgress{}, [](const std::string&) {});
    // Five characters each turn into one blank: both pairs of angle brackets and the bar, and then
    // the question mark as well. The two blanks at the end come from the last bracket and the
    // question mark, and neither end is trimmed.
    EXPECT_EQ(r.title, " b A B /b  ");
}

// A price and a percentage as the user or the answer writes them, both as text because the parsing
// is part of what is tested.
struct PriceCase {
    const char* name;
    std::string price;
    std::string percent;
    std::string expected;
};

class PriceRule : public ::testing::TestWithParam<PriceCase> {};

// Calls the multiplication on its own, without the switch and the rounding that the options add.
TEST_P(PriceRule, MultipliesLeadingNumbers) {
    EXPECT_EQ(applyPriceRule(GetParam().price, GetParam().percent), GetParam().expected);
}

// Each text is read as the number it starts with: " 12yuan" counts as 12 and "50%" as 50, which
// gives 6. A text without a leading number counts as 0, so an empty price becomes "0" here,
// although a record with adjustment off keeps it empty. Results lose trailing zeros, 100 at 90
// percent being "90", and the last case ends after thirteen decimals.
INSTANTIATE_TEST_SUITE_P(Cases, PriceRule,
                         ::testing::Values(PriceCase{"Fraction", "12.50", "90", "11.25"},
                                           PriceCase{"Whole", "100", "90", "90"},
                                           PriceCase{"EmptyPrice", "", "90", "0"},
                                           PriceCase{"Increase", "10", "110", "11"},
                                           PriceCase{"NonNumericPercent", "10", "abc", "0"},
                                           PriceCase{"LeadingBlanksAndTail", " 12yuan", "50%", "6"},
                                           PriceCase{"ThirteenDigits", "1", "33.3333333333333", "0.3333333333333"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The amount is text so that the case fixes the written digits, which a double could not always
// hold exactly.
struct RoundCase {
    const char* name;
    std::string amount;
    int places;
    std::string expected;
};

class Rounding : public ::testing::TestWithParam<RoundCase> {};

// Rounding has to work on the digits as written. As a double, 1.005 is slightly below its written
// value, and ordinary rounding to two places would give 1 instead of 1.01. Halves move away from
// zero, so -11.25 becomes -11.3.
TEST_P(Rounding, RoundsTheWrittenDecimalHalfAwayFromZero) {
    EXPECT_EQ(roundAmount(GetParam().amount, GetParam().places), GetParam().expected);
}

// A carry may run through the whole number and lengthen it, as 99.95 does on its way to 100.
// Trailing zeros go, so 1.2049 at two places is "1.2", and -0.004 becomes "0" without a sign.
// Negative exponents are expanded first: 1.5e-06 is 0.0000015, which rounds to 0.000002 at six
// places. Texts such as "1e+20" and "inf" come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rounding,
    ::testing::Values(
        RoundCase{"HalfUpOnWrittenDigits", "1.005", 2, "1.01"}, RoundCase{"OnePlace", "11.25", 1, "11.3"},
        RoundCase{"Negative", "-11.25", 1, "-11.3"}, RoundCase{"HalfToWhole", "2.5", 0, "3"},
        RoundCase{"Down", "2.44", 1, "2.4"}, RoundCase{"CarryIntoWhole", "9.999", 2, "10"},
        RoundCase{"CarryAddsDigit", "99.95", 1, "100"}, RoundCase{"TrailingZerosDropped", "1.2049", 2, "1.2"},
        RoundCase{"ToZero", "0.004", 2, "0"}, RoundCase{"NegativeToZero", "-0.004", 2, "0"},
        RoundCase{"FewerPlacesUnchanged", "11.2", 2, "11.2"}, RoundCase{"WholeUnchanged", "90", 0, "90"},
        RoundCase{"SmallExponent", "1.5e-06", 6, "0.000002"}, RoundCase{"TinyExponent", "1.5e-07", 6, "0"},
        RoundCase{"LargeExponentUnchanged", "1e+20", 0, "1e+20"}, RoundCase{"NotANumber", "inf", 2, "inf"}),
    [](const auto& info) { return std::string(info.param.name); });

// The decimals box is free text, and only a single digit from 0 to 6 asks for rounding. Anything
// else leaves the product as it is and does not fall back to some default number of places.
TEST(AdjustPrice, RoundsOnlyForOneDigitFromZeroToSix) {
    shell::CopyOptions o;
    // Half of 2.01 is 1.005, which tells the cases apart: two places give 1.01, none gives 1, and
    // an ignored box leaves 1.005. The adjustment switch is not set and the price still changes,
    // so adjustPrice leaves that check to its caller.
    o.pricePercent = "50";
    // "02" and " 2" would give 1.01 if they were parsed as numbers, so their 1.005 shows that the
    // text must be exactly one character long.
    const std::vector<std::pair<std::string, std::string>> cases = {{"2", "1.01"},   {"0", "1"},      {"6", "1.005"},
                                                                    {"7", "1.005"},  {"02", "1.005"}, {"", "1.005"},
                                                                    {" 2", "1.005"}, {"x", "1.005"},  {"-1", "1.005"}};
    for (const auto& [places, expected] : cases) {
        // One options object serves all the cases, so the box has to be overwritten before each
        // call. The quotes in the failure message make empty and blank texts visible.
        o.priceDecimals = places;
        EXPECT_EQ(adjustPrice("2.01", o), expected) << "decimals box: '" << places << "'";
    }
}

} // namespace
} // namespace quillop::copy

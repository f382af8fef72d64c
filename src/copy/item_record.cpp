/*
 * Turns the platform's answer for one item into an ItemRecord. extractItemRecord works in two
 * rounds: readBasicTexts collects the raw texts and transformBasicTexts applies the rules to them,
 * then readDescription and transformDescription do the same for `desc`. For title and description
 * the fixed clean-up comes first, and the user's replacement pairs work on its result. Prices
 * travel as texts through applyPriceRule and roundAmount, alike for the item and its combinations.
 * Nothing is kept between calls; settings, layout and log sink arrive as arguments.
 */
#include "copy/item_record.h"

#include "services/text.h"
#include "shell/operation_log.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

namespace quillop::copy {

using services::replaceAll;

namespace {

// Ends in a slash because callers append the rest of the path directly, such as "title" or
// "skus/@1/price".
const std::string kItem = "item_get_response/item/";

std::string progressLine(const ItemProgress& progress, const std::string& step, const std::string& what) {
    return shell::timestampNow() + QL_GBK("线程：") + services::decimal(progress.workerNumber) + step +
           services::decimal(progress.rowNumber) + "/" + services::decimal(progress.totalItems) + what + "\r\n";
}

// The pairs run in order, each over the result of the one before: with "a" to "b" and then "b" to
// "c", an "a" ends as "c". A pair with an empty left box is passed over, as it names nothing to
// search for. The two function pointers bring the boxes into the form `text` already has.
std::string replacePairs(std::string text, const std::array<shell::ReplacementPair, 3>& pairs,
                         std::string (*prepareFrom)(std::string_view), std::string (*prepareTo)(std::string_view)) {
    for (const auto& pair : pairs) {
        if (!pair.from.empty()) {
            text = replaceAll(text, prepareFrom(pair.from), prepareTo(pair.to));
        }
    }
    return text;
}

// The title keeps its quotes as they are: the import record doubles them.
std::string asTyped(std::string_view text) {
    return std::string(text);
}

// A replacement enters after the description was cleaned, so without the same clean-up a raw comma
// or an undoubled quote in it would reach the quoted field.
std::string descriptionReplacement(std::string_view to) {
    return cleanDescription(to);
}

// The user types "from" as the description reads; the text searched already has its quotes doubled.
std::string descriptionSearch(std::string_view from) {
    return replaceAll(from, "\"", "\"\"");
}

// The item's stock when every combination gets the seller's value: the value itself without combinations,
// else the sum over them, so the total agrees with its combinations. Empty when the value is no whole number
// or the sum does not fit, and the answer's stock stays.
std::string uniformStockTotal(std::string_view value, std::size_t combinations) {
    // Only plain digits pass: "+5", "1.5" and " 5" all give the empty result.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    // Without combinations the typed text goes on untouched, leading zeros included, and no range
    // check applies.
    if (combinations == 0) {
        return std::string(value);
    }
    std::int64_t each = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), each);
    std::int64_t total = 0;
    // "50" with 3 combinations gives "150". A value too large for 64 bits already fails in
    // from_chars; a smaller one can still overflow in the product.
    if (error != std::errc() || end != value.data() + value.size() ||
        __builtin_mul_overflow(each, static_cast<std::int64_t>(combinations), &total)) {
        return {};
    }
    return services::decimal(total);
}

} // namespace

// The whole entity goes first, so "A&amp;B" becomes "A B"; the second step then drops an "amp;"
// left over from a doubly escaped "&amp;amp;". The other way round, "&amp;" would shrink to a bare
// "&" and stay in the title.
std::string cleanTitle(std::string_view title) {
    std::string t = replaceAll(title, "&amp;", " ");
    t = replaceAll(t, "amp;", "");
    t = replaceAll(t, "&apos;", "'");
    for (const char* c : {"*", "|", "<", ">", ".", "?"}) {
        t = replaceAll(t, c, " ");
    }
    return t;
}

std::string cleanDescription(std::string_view desc) {
    // The description goes into its quoted field as it stands, so every quote, raw or written as an entity,
    // comes out doubled exactly once.
    std::string d = replaceAll(desc, "\"", "\"\"");
    // Must follow the doubling of raw quotes: run first, it would put out two raw quotes that the
    // doubling then turns into four.
    d = replaceAll(d, "&quot;", "\"\"");
    d = replaceAll(d, ",", QL_GBK("，"));
    d = replaceAll(d, "&lt;", "<");
    d = replaceAll(d, "&gt;", ">");
    d = replaceAll(d, "&amp;nbsp;", " ");
    return replaceAll(d, "\r\n", "");
}

// Layout 4 numbers the two payers the other way round than the other layouts: "seller" is "2"
// there and "1" elsewhere. An unknown word passes through unchanged.
std::string mapFreightPayer(std::string_view freightPayer, int layout) {
    if (freightPayer == "seller") {
        return layout == 4 ? "2" : "1";
    }
    if (freightPayer == "buyer") {
        return layout == 4 ? "1" : "2";
    }
    if (freightPayer.empty()) {
        return "0";
    }
    return std::string(freightPayer);
}

std::string mapApproveStatus(std::string_view status) {
    if (status.empty()) {
        return "100";
    }
    if (status == "onsale") {
        return "200";
    }
    return std::string(status);
}

// Anything but exactly "true", a missing element included, counts as no warranty.
std::string mapWarranty(std::string_view hasWarranty) {
    return hasWarranty == "true" ? "1" : "0";
}

// The test looks at where the last ";" stands, not at whether the text ends in one: "1:2" becomes
// "1:2;", "1:2;" becomes "1:2;;", and a lone ";" stays as it is.
std::string applySemicolonRule(std::string_view props) {
    std::string result(props);
    if (services::findLastText(props, ";") != 0) {
        result += ";";
    }
    return result;
}

// A price of "12.50" at "95" percent gives 1187.5 / 100, so "11.875". An empty percent box counts
// as 0 and makes the price "0".
std::string applyPriceRule(std::string_view price, std::string_view percent) {
    return services::formatAmount(services::leadingNumber(price) * services::leadingNumber(percent) / 100);
}

// Rounds on the decimal digits of the text instead of on a double, so a half is judged as it is
// written: "1.005" to two places gives "1.01", although the nearest double lies below the half.
// `digits` holds the digits without the point, and `point` tells how many of them stand before it.
// A text that is no plain number comes back unchanged.
std::string roundAmount(std::string_view amount, int places) {
    std::size_t i = 0;
    bool negative = false;
    if (i < amount.size() && (amount[i] == '-' || amount[i] == '+')) {
        negative = amount[i] == '-';
        ++i;
    }
    std::string digits;
    long point = 0;
    while (i < amount.size() && amount[i] >= '0' && amount[i] <= '9') {
        digits += amount[i++];
        ++point;
    }
    if (i < amount.size() && amount[i] == '.') {
        ++i;
        while (i < amount.size() && amount[i] >= '0' && amount[i] <= '9') {
            digits += amount[i++];
        }
    }
    if (i < amount.size() && (amount[i] == 'e' || amount[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < amount.size() && (amount[i] == '-' || amount[i] == '+')) {
            negativeExponent = amount[i] == '-';
            ++i;
        }
        long exponent = 0;
        std::size_t exponentStart = i;
        // The cap keeps `exponent` from overflowing. Digits left unread then fail the whole-length
        // check below, and the text comes back unchanged.
        while (i < amount.size() && amount[i] >= '0' && amount[i] <= '9' && exponent < 100000) {
            exponent = exponent * 10 + (amount[i++] - '0');
        }
        if (i == exponentStart) {
            return std::string(amount);
        }
        point += negativeExponent ? -exponent : exponent;
    }
    if (digits.empty() || i != amount.size() || places < 0) {
        return std::string(amount); // "inf", "nan" and the like stay as they are
    }
    // "1.5e-05" has digits "15" and point -4; four zeros in front make it "000015" with the point
    // at 0.
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    auto integerDigits = static_cast<std::size_t>(point);
    if (integerDigits > digits.size()) {
        digits.append(integerDigits - digits.size(), '0');
    }
    const std::size_t keep = integerDigits + static_cast<std::size_t>(places);
    // There is nothing to cut, so the amount keeps its own spelling: "12.5" stays "12.5" for two
    // places.
    if (digits.size() <= keep) {
        return std::string(amount);
    }
    const bool roundUp = digits[keep] >= '5';
    digits.resize(keep);
    if (roundUp) {
        // The carry runs left through the nines. "9.996" to two places keeps "999", which turns to
        // "000" and gets a leading "1"; with one more integer digit the result is "10". `k` is
        // also 0 when no digit was kept, as for ".7" to no places, which gives "1".
        std::size_t k = keep;
        while (k > 0 && digits[k - 1] == '9') {
            digits[--k] = '0';
        }
        if (k == 0) {
            digits.insert(0, 1, '1');
            ++integerDigits;
        } else {
            ++digits[k - 1];
        }
    }
    std::string whole = digits.substr(0, integerDigits);
    std::string fraction = digits.substr(integerDigits);
    whole.erase(0, whole.find_first_not_of('0'));
    // When the fraction is all zeros, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole fraction goes.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (whole.empty()) {
        whole = "0";
    }
    // Returns before the sign is put back, so "-0.001" to two places reads "0" and not "-0".
    if (whole == "0" && fraction.empty()) {
        return "0";
    }
    return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// "12.50" at "95" percent with "1" in the decimals box goes from "11.875" to "11.9". An empty box,
// "7" or "02" leaves the result of the price rule unrounded.
std::string adjustPrice(std::string_view price, const shell::CopyOptions& options) {
    std::string adjusted = applyPriceRule(price, options.pricePercent);
    const std::string& places = options.priceDecimals;
    if (places.size() == 1 && places[0] >= '0' && places[0] <= '6') {
        adjusted = roundAmount(adjusted, places[0] - '0');
    }
    return adjusted;
}

// Walks from the last member to the first and puts each in front of the text so far, which
// restores document order. Two members give "p1:q1:o1:a;p2:q2:o2:b;;", no members just ";".
std::string buildSkuText(const std::vector<SkuFields>& skus, const shell::CopyOptions& options) {
    std::string text;
    for (auto it = skus.rbegin(); it != skus.rend(); ++it) {
        const std::string price = options.adjustPrice ? adjustPrice(it->price, options) : it->price;
        const std::string& quantity = options.uniformStock ? options.stockValue : it->quantity;
        text = services::trimBlanks(price + ":" + quantity + ":" + it->outer_id + ":" + it->properties + ";" + text);
    }
    return text + ";";
}

std::string replaceInTitle(std::string_view title, const std::array<shell::ReplacementPair, 3>& pairs) {
    std::string replaced = replacePairs(std::string(title), pairs, asTyped, asTyped);
    // Only what a replacement brought in needs the clean-up again: a second pass over a title no pair changed
    // would change what the first pass left ("&aamp;mp;" is "&amp;" after one pass, a blank after two).
    return replaced == title ? replaced : cleanTitle(replaced);
}

std::string replaceInDescription(std::string_view desc, const std::array<shell::ReplacementPair, 3>& pairs) {
    return replacePairs(std::string(desc), pairs, descriptionSearch, descriptionReplacement);
}

SkuFields readSku(const AnswerFields& answer, int member) {
    const std::string base = kItem + "skus/@" + services::decimal(member) + "/";
    return SkuFields{answer.text(base + "price"), answer.text(base + "quantity"), answer.text(base + "outer_id"),
                     answer.text(base + "properties")};
}

// A missing element gives an empty text, which the mapping functions later turn into their
// defaults. `desc` stays empty here, since readDescription fetches it in its own logged step.
AnswerTexts readBasicTexts(const AnswerFields& answer) {
    AnswerTexts t;
    auto field = [&](const char* path) { return answer.text(kItem + path); };
    t.title = field("title");
    t.cid = field("cid");
    t.seller_cids = field("seller_cids");
    t.state = field("location/state");
    t.city = field("location/city");
    t.price = field("price");
    t.num = field("num");
    t.valid_thru = field("valid_thru");
    t.freight_payer = field("freight_payer");
    t.ems_fee = field("ems_fee");
    t.express_fee = field("express_fee");
    t.post_fee = field("post_fee");
    t.list_time = field("list_time");
    t.props = field("props");
    t.modified = field("modified");
    t.approve_status = field("approve_status");
    t.has_warranty = field("has_warranty");
    const int members = answer.childCount(kItem + "skus");
    for (int j = 1; j <= members; ++j) {
        t.skus.push_back(readSku(answer, j));
    }
    t.input_pids = field("input_pids");
    t.input_str = field("input_str");
    t.outer_id = field("outer_id");
    t.property_alias = field("property_alias");
    return t;
}

std::string readDescription(const AnswerFields& answer) {
    return answer.text(kItem + "desc");
}

ItemRecord transformBasicTexts(const AnswerTexts& t, const std::string& itemId, const shell::CopyOptions& options,
                               int layout) {
    ItemRecord r;
    r.itemId = itemId;
    // The first clean-up has to precede the pairs, so that a left box is compared with the title
    // as cleaned, not with its entities.
    r.title = replaceInTitle(cleanTitle(t.title), options.replacements);
    r.cid = t.cid;
    r.seller_cids = t.seller_cids;
    r.state = t.state;
    r.city = t.city;
    r.price = options.adjustPrice ? adjustPrice(t.price, options) : t.price;
    r.num = t.num;
    if (options.uniformStock) {
        if (std::string total = uniformStockTotal(options.stockValue, t.skus.size()); !total.empty()) {
            r.num = std::move(total);
        }
    }
    r.valid_thru = t.valid_thru;
    r.freight_payer = mapFreightPayer(t.freight_payer, layout);
    r.ems_fee = t.ems_fee;
    r.express_fee = t.express_fee;
    r.post_fee = t.post_fee;
    r.list_time = t.list_time;
    r.props = applySemicolonRule(t.props);
    r.modified = t.modified;
    r.approve_status = mapApproveStatus(t.approve_status);
    r.has_warranty = mapWarranty(t.has_warranty);
    r.skus = buildSkuText(t.skus, options);
    r.input_pids = t.input_pids;
    r.input_str = t.input_str;
    r.outer_id = t.outer_id;
    // The ";" is added without a test, so an empty alias becomes ";".
    r.property_alias = t.property_alias + ";";
    return r;
}

std::string transformDescription(std::string_view desc, const shell::CopyOptions& options) {
    return replaceInDescription(cleanDescription(desc), options.replacements);
}

ItemRecord extractItemRecord(const AnswerFields& answer, const shell::ItemListRow& row,
                             const shell::CopyOptions& options, int layout, const ItemProgress& progress,
                             const LogSink& log) {
    log(progressLine(progress, QL_GBK("  开始获取 第："), QL_GBK(" 个宝贝   基本信息！")));
    ItemRecord record = transformBasicTexts(readBasicTexts(answer), row.itemId, options, layout);
    log(progressLine(progress, QL_GBK("  获取成功 第："), QL_GBK(" 个宝贝   基本信息！")));
    log(progressLine(progress, QL_GBK("  开始获取 第："), QL_GBK("  个宝贝   描述信息！")));
    // Filled in last, because the assignment of the whole record above would overwrite an earlier
    // `desc`.
    record.desc = transformDescription(readDescription(answer), options);
    log(progressLine(progress, QL_GBK("  成功获取 第："), QL_GBK("  个宝贝   描述信息！")));
    return record;
}

ItemRecord extractItemRecord(const services::XmlDocument& answer, const shell::ItemListRow& row,
                             const shell::CopyOptions& options, int layout, const ItemProgress& progress,
                             const LogSink& log) {
    // The adapter only refers to `answer`; as a temporary it lives until this call returns, which
    // is as long as it is needed.
    return extractItemRecord(DocumentAnswer<services::XmlDocument>(answer), row, options, layout, progress, log);
}

} // namespace quillop::copy

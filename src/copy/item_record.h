#pragma once

// One item's values during its copy, read out of the open-platform answer and put through the copy rules of
// the settings page and the fixed clean-ups. All texts are GBK.

#include "services/xml_document.h"
#include "shell/copy_options.h"
#include "shell/item_list.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::copy {

// Fields are named after the answer's elements they come from.
struct ItemRecord {
    std::string itemId;
    std::string title;
    std::string cid;
    std::string seller_cids;
    std::string state;
    std::string city;
    std::string price;
    std::string num;
    std::string valid_thru;
    std::string freight_payer;
    std::string ems_fee;
    std::string express_fee;
    std::string post_fee;
    std::string list_time;
    std::string props;
    std::string modified;
    std::string approve_status;
    std::string has_warranty;
    std::string skus;
    std::string input_pids;
    std::string input_str;
    std::string outer_id;
    std::string property_alias;
    std::string desc;
    // Picture entries, filled by the picture downloads.
    std::string pictures;
};

// The answer as the worker's loaded document gives it: slash-separated paths, texts exactly as the answer
// holds them (entity references not decoded).
class AnswerFields {
public:
    virtual ~AnswerFields() = default;
    // Empty when the path does not resolve.
    virtual std::string text(const std::string& path) const = 0;
    // The number of members of a list element; 0 when the path does not resolve.
    virtual int childCount(const std::string& path) const = 0;
};

// Adapts a document that answers `GetText(path)` and `ChildCount(path)`, as the worker's XmlDocument does.
template <typename Document> class DocumentAnswer : public AnswerFields {
public:
    explicit DocumentAnswer(const Document& document) : document_(document) {}
    std::string text(const std::string& path) const override { return document_.GetText(path); }
    int childCount(const std::string& path) const override { return static_cast<int>(document_.ChildCount(path)); }

private:
    const Document& document_;
};

struct SkuFields {
    std::string price;
    std::string quantity;
    std::string outer_id;
    std::string properties;
};

// The item's texts as the answer holds them, before any rule.
struct AnswerTexts {
    std::string title;
    std::string cid;
    std::string seller_cids;
    std::string state;
    std::string city;
    std::string price;
    std::string num;
    std::string valid_thru;
    std::string freight_payer;
    std::string ems_fee;
    std::string express_fee;
    std::string post_fee;
    std::string list_time;
    std::string props;
    std::string modified;
    std::string approve_status;
    std::string has_warranty;
    std::vector<SkuFields> skus; // in document order
    std::string input_pids;
    std::string input_str;
    std::string outer_id;
    std::string property_alias;
    std::string desc;
};

// Where the item stands in its run, for the progress lines.
struct ItemProgress {
    int workerNumber = 0;
    std::int32_t rowNumber = 0;
    std::int32_t totalItems = 0;
};

using LogSink = std::function<void(const std::string& text)>;

// Reads the item out of the answer, applies the copy rules (`options` as they stand now, `layout` the run's)
// and logs the four progress lines. `pictures` comes back empty.
ItemRecord extractItemRecord(const AnswerFields& answer, const shell::ItemListRow& row,
                             const shell::CopyOptions& options, int layout, const ItemProgress& progress,
                             const LogSink& log);

// The same over the worker's loaded answer document.
ItemRecord extractItemRecord(const services::XmlDocument& answer, const shell::ItemListRow& row,
                             const shell::CopyOptions& options, int layout, const ItemProgress& progress,
                             const LogSink& log);

// The parts of the extraction, each over plain texts.
SkuFields readSku(const AnswerFields& answer, int member);
AnswerTexts readBasicTexts(const AnswerFields& answer);
std::string readDescription(const AnswerFields& answer);
// Every field but `desc` (and `pictures`) from the answer's texts. With uniform stock of a whole number, `num`
// becomes that number times the combinations (the number itself without any) unless the product overflows.
ItemRecord transformBasicTexts(const AnswerTexts& texts, const std::string& itemId, const shell::CopyOptions& options,
                               int layout);
// The description clean-up followed by the replacements.
std::string transformDescription(std::string_view desc, const shell::CopyOptions& options);

// Removes the characters that may not stand in the import file's title field or in a folder name.
std::string cleanTitle(std::string_view title);
// One line of HTML without commas, its quotes doubled for the import file's quoted field.
std::string cleanDescription(std::string_view desc);
std::string mapFreightPayer(std::string_view freightPayer, int layout);
std::string mapApproveStatus(std::string_view status);
std::string mapWarranty(std::string_view hasWarranty);
// Appends ";" unless the text's last ";" is its first byte.
std::string applySemicolonRule(std::string_view props);

// price × percent ÷ 100 in the form "%.13g" (the leading numbers of both texts, 0 for none).
std::string applyPriceRule(std::string_view price, std::string_view percent);
// An amount in "%.13g" form rounded half away from zero to `places` decimals, without trailing zeros.
std::string roundAmount(std::string_view amount, int places);
// The price rule, then the rounding when the decimals box holds exactly one digit from 0 to 6.
std::string adjustPrice(std::string_view price, const shell::CopyOptions& options);
// Members in document order as price:quantity:outer_id:properties; with the rules applied, ending in ";;".
std::string buildSkuText(const std::vector<SkuFields>& skus, const shell::CopyOptions& options);

// The replacement pairs with a non-empty left box, in order, then the title clean-up again.
std::string replaceInTitle(std::string_view title, const std::array<shell::ReplacementPair, 3>& pairs);
// The replacement pairs with a non-empty left box, in order, over the cleaned description: each left box's
// quotes doubled as the description's are, each right box given the description clean-up.
std::string replaceInDescription(std::string_view desc, const std::array<shell::ReplacementPair, 3>& pairs);

} // namespace quillop::copy

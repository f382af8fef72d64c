// The item record and its import record from an arbitrary answer. An input whose first byte is even is an
// answer document; an odd one gives every field of the answer its own text (texts separated by 0x00), quotes,
// commas and line breaks included. Whatever the answer holds, the import record splits into exactly 46 fields
// (layout 4) or 44 (layout 5) under a strict reader, and its text fields read back as the record holds them.

#include "copy/import_file.h"
#include "copy/item_record.h"
#include "fuzz_support.h"
#include "services/xml_document.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace quillop::copy;
using quillop::fuzz::check;

namespace {

struct Field {
    std::string text;
    bool quoted = false;
};

// One record ending in CR LF: a quoted field may hold anything, its quotes doubled; a plain field holds no
// quote, comma, CR or LF. Empty when the text is not exactly one such record.
std::vector<Field> readStrictRecord(std::string_view text) {
    std::vector<Field> fields;
    std::size_t i = 0;
    while (true) {
        Field field;
        if (i < text.size() && text[i] == '"') {
            field.quoted = true;
            ++i;
            while (true) {
                if (i >= text.size()) {
                    return {};
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.text += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                if (text[i] == '"' || text[i] == '\n') {
                    return {};
                }
                field.text += text[i++];
            }
        }
        fields.push_back(std::move(field));
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (text.substr(i) == "\r\n") {
            return fields;
        }
        return {};
    }
}

class FieldMap : public AnswerFields {
public:
    std::map<std::string, std::string> texts;
    int members = 0;
    std::string text(const std::string& path) const override {
        auto found = texts.find(path);
        return found == texts.end() ? std::string() : found->second;
    }
    int childCount(const std::string& path) const override {
        return path == "item_get_response/item/skus" ? members : 0;
    }
};

const char* const kPaths[] = {"title",          "cid",          "seller_cids", "location/state", "location/city",
                              "price",          "num",          "valid_thru",  "freight_payer",  "ems_fee",
                              "express_fee",    "post_fee",     "list_time",   "props",          "modified",
                              "approve_status", "has_warranty", "input_pids",  "input_str",      "outer_id",
                              "property_alias", "desc"};

FieldMap fieldsFrom(std::string_view bytes) {
    const auto parts = quillop::fuzz::splitInput(bytes, '\0');
    FieldMap map;
    std::size_t next = 0;
    for (const char* path : kPaths) {
        map.texts["item_get_response/item/" + std::string(path)] = next < parts.size() ? parts[next] : "";
        ++next;
    }
    while (next + 4 <= parts.size() && map.members < 20) {
        ++map.members;
        const std::string base = "item_get_response/item/skus/@" + std::to_string(map.members) + "/";
        for (const char* part : {"price", "quantity", "outer_id", "properties"}) {
            map.texts[base + part] = parts[next++];
        }
    }
    return map;
}

void checkRecord(const ItemRecord& record, int layout) {
    const std::string line = buildImportRecord(record, layout, "detail.localhost:8080");
    if (record.title.empty()) {
        check(line.empty());
        return;
    }
    const std::vector<Field> fields = readStrictRecord(line);
    check(fields.size() == (layout == 4 ? 46u : 44u));
    check(fields[0].quoted && fields[0].text == record.title);
    check(fields[1].text == record.cid);
    check(fields[7].text == record.price);
    check(fields[9].text == record.num);
    check(fields[layout == 4 ? 40 : 33].text == record.outer_id);
    // The description's quotes were doubled once by its clean-up; the reader undoes exactly that.
    std::string desc;
    for (std::size_t i = 0; i < record.desc.size(); ++i) {
        desc += record.desc[i];
        if (record.desc[i] == '"') {
            check(i + 1 < record.desc.size() && record.desc[i + 1] == '"');
            ++i;
        }
    }
    check(fields[layout == 4 ? 24 : 20].text == desc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    quillop::shell::CopyOptions options;
    options.adjustPrice = (data[0] & 2) != 0;
    options.uniformStock = (data[0] & 4) != 0;
    if (data[0] & 8) {
        options.replacements[0] = {"a", "\"x\",y"};
        options.replacements[1] = {"\"", "&quot;"};
    }
    const int layout = (data[0] & 16) ? 4 : 5;
    const quillop::shell::ItemListRow row{"name", "1.00", "http://item.localhost/item.htm?id=1", "520000000001"};
    const ItemProgress progress{1, 1, 1};
    const LogSink ignore = [](const std::string&) {};

    ItemRecord record;
    if (data[0] % 2 == 0) {
        quillop::services::XmlDocument answer;
        answer.Load(bytes);
        record = extractItemRecord(answer, row, options, layout, progress, ignore);
        const std::int32_t pictures = answer.ChildCount("item_get_response/item/prop_imgs");
        for (std::int32_t i = 1; i <= pictures && i <= 20; ++i) {
            record.pictures +=
                "0123456789abcdef:2:0:" +
                answer.GetText("item_get_response/item/prop_imgs/@" + std::to_string(i) + "/properties") + "|;";
        }
    } else {
        record = extractItemRecord(fieldsFrom(bytes), row, options, layout, progress, ignore);
    }
    checkRecord(record, layout);
    return 0;
}

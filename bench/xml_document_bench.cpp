// XmlDocument::Load plus the 30 path queries a copy worker makes for one item, against pugixml parsing the
// same text and making the same lookups. Both answers declare gb2312, so neither side converts. As in a
// worker, one document object is reused for every load on both sides.

#include "ratio_reporter.h"
#include "services/text.h"
#include "services/xml_document.h"

#include <benchmark/benchmark.h>
#include <string>
#include <string_view>
#include <vector>

#ifdef QUILLOP_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

using quillop::services::utf8ToGbk;
using quillop::services::XmlDocument;

// Appends whole blocks until the target is reached, so the result may run over by less than one
// block, and a target of 0 gives an empty string. The size is counted in UTF-8; the later
// conversion to GBK shortens each Chinese character from three bytes to two. The markup is
// entity-escaped, which keeps the description a single text with no child elements.
std::string escapedDescription(std::size_t targetBytes) {
    const std::string block =
        "&lt;P&gt;&lt;IMG style=&quot;WIDTH: 750px&quot; src=&quot;http://img01.taobaocdn.com/imgextra/i1/"
        "20481234/T2wK5cXd0XXXXXXXXX_!!20481234.jpg&quot; align=absMiddle&gt;&lt;/P&gt;\n"
        "&lt;P&gt;&lt;FONT size=4 color=#333333&gt;纯棉面料，透气舒适，做工精细，版型修身。&lt;/FONT&gt;&lt;/P&gt;\n"
        "&lt;TABLE background=&quot;http://img02.taobaocdn.com/imgextra/i2/20481234/T2bg.gif&quot;&gt;"
        "&lt;TR&gt;&lt;TD&gt;尺码&lt;/TD&gt;&lt;TD&gt;胸围&lt;/TD&gt;&lt;TD&gt;衣长&lt;/TD&gt;&lt;/TR&gt;&lt;/"
        "TABLE&gt;\n";
    std::string desc;
    while (desc.size() < targetBytes) {
        desc += block;
    }
    return desc;
}

// A realistic answer of about `descBytes` + the lists; texts in GBK as the marketplace's gb2312 answers are.
std::string itemAnswer(std::size_t descBytes, int skus, int pictures) {
    std::string x = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<item_get_response>\n  <item>\n";
    // The value goes in as it stands, without escaping, so a caller must pass text that is already
    // valid inside an element, as escapedDescription returns it.
    auto field = [&](const char* name, const std::string& value) {
        x += std::string("    <") + name + ">" + value + "</" + name + ">\n";
    };
    field("approve_status", "onsale");
    field("cid", "50011123");
    field("desc", escapedDescription(descBytes));
    field("ems_fee", "25.00");
    field("express_fee", "12.00");
    field("freight_payer", "buyer");
    field("has_warranty", "false");
    field("input_pids", "20000");
    field("input_str", "自有品牌");
    x += "    <item_imgs>\n";
    for (int i = 0; i < pictures; ++i) {
        x += "      <item_img><id>" + std::to_string(i) + "</id><position>" + std::to_string(i) +
             "</position><url>http://img03.taobaocdn.com/bao/uploaded/i3/20481234/T1main" + std::to_string(i) +
             ".jpg</url></item_img>\n";
    }
    x += "    </item_imgs>\n";
    field("list_time", "2011-09-21 14:03:17");
    x += "    <location>\n      <city>杭州</city>\n      <state>浙江</state>\n    </location>\n";
    field("modified", "2011-10-02 09:41:55");
    field("num", "180");
    field("outer_id", "HZ-2011-087");
    field("post_fee", "10.00");
    field("price", "128.00");
    x += "    <prop_imgs>\n";
    // The same picture count sizes both image lists. Members are numbered from 0 here while paths
    // count from 1, so prop_imgs/@1 is the member with id 0 and properties 1627207:28320.
    for (int i = 0; i < pictures; ++i) {
        x += "      <prop_img><id>" + std::to_string(i) + "</id><position>" + std::to_string(i) +
             "</position><properties>1627207:" + std::to_string(28320 + i) +
             "</properties><url>http://img02.taobaocdn.com/bao/uploaded/i2/20481234/T1prop" + std::to_string(i) +
             ".jpg</url></prop_img>\n";
    }
    x += "    </prop_imgs>\n";
    field("property_alias", "1627207:28320:米白色;1627207:28341:黑色");
    field("props", "20000:29534;20509:28315;20509:28316;1627207:28320;1627207:28341");
    field("seller_cids", ",310984521,");
    x += "    <skus>\n";
    for (int i = 0; i < skus; ++i) {
        x += "      <sku><outer_id>HZ-" + std::to_string(i) +
             "</outer_id><price>128.00</price><properties>"
             "1627207:28320;20509:" +
             std::to_string(28315 + i) + "</properties><quantity>50</quantity><sku_id>" + std::to_string(2300 + i) +
             "</sku_id></sku>\n";
    }
    x += "    </skus>\n";
    field("title", "2011秋装新款 男士纯棉长袖衬衫 修身");
    field("valid_thru", "7");
    x += "  </item>\n</item_get_response>\n";
    // The text is put together in UTF-8 and converted once at the end. The tags are ASCII and keep
    // their bytes, so only the Chinese values change.
    return utf8ToGbk(x);
}

const std::string& answer60k() {
    static const std::string text = itemAnswer(53 * 1024, 40, 5);
    return text;
}

// The description takes about 1,536,000 bytes and the 3000 skus, at roughly 160 bytes each, add
// some 480,000. The large case therefore tests many small elements as well as one long text.
const std::string& answer2m() {
    static const std::string text = itemAnswer(1500 * 1024, 3000, 200);
    return text;
}

// The worker's reads for one item: every field, the three list counts, one member of each list, and the
// error message path.
const std::vector<std::string>& textPaths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> p;
        for (const char* field : {"title",
                                  "cid",
                                  "seller_cids",
                                  "location/state",
                                  "location/city",
                                  "price",
                                  "num",
                                  "valid_thru",
                                  "freight_payer",
                                  "ems_fee",
                                  "express_fee",
                                  "post_fee",
                                  "list_time",
                                  "props",
                                  "modified",
                                  "approve_status",
                                  "has_warranty",
                                  "input_pids",
                                  "input_str",
                                  "outer_id",
                                  "property_alias",
                                  "desc",
                                  "skus/@1/price",
                                  "skus/@1/quantity",
                                  "item_imgs/@1/url",
                                  "prop_imgs/@1/url"}) {
            p.push_back(std::string("item_get_response/item/") + field);
        }
        // Here @1 accepts the root whatever its name. The root of the generated answer holds only
        // an item element, so this lookup measures a miss.
        p.push_back("@1/msg");
        return p;
    }();
    return paths;
}

// Together with the 27 text paths these make the 30 queries. The expected counts are 40, 5 and 5
// for the small answer, and 3000, 200 and 200 for the large one.
const std::vector<std::string>& countPaths() {
    static const std::vector<std::string> paths = {"item_get_response/item/skus", "item_get_response/item/item_imgs",
                                                   "item_get_response/item/prop_imgs"};
    return paths;
}

void loadAndQuery(benchmark::State& state, const std::string& text) {
    XmlDocument doc;
    for (auto _ : state) {
        bool ok = doc.Load(text);
        benchmark::DoNotOptimize(ok);
        // Each text is fetched into a string of its own inside the timed loop, so the long
        // description weighs on the query part and not only on the load.
        for (const std::string& path : textPaths()) {
            std::string value = doc.GetText(path);
            benchmark::DoNotOptimize(value);
        }
        for (const std::string& path : countPaths()) {
            std::int32_t count = doc.ChildCount(path);
            benchmark::DoNotOptimize(count);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_XmlDocument_60KB(benchmark::State& state) {
    loadAndQuery(state, answer60k());
}
void BM_XmlDocument_2MB(benchmark::State& state) {
    loadAndQuery(state, answer2m());
}
BENCHMARK(BM_XmlDocument_60KB);
BENCHMARK(BM_XmlDocument_2MB);

#ifdef QUILLOP_HAVE_PUGIXML

// The same path syntax over pugixml's tree: "@1" first is the root, "@n" the n-th element child.
pugi::xml_node pugiPath(const pugi::xml_document& doc, std::string_view path) {
    // Follows one step per round. For item_get_response/item/skus/@1/price it checks the root's
    // name, goes down to item and skus by name, takes the first element child of skus, then its
    // price child.
    pugi::xml_node node;
    bool first = true;
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = path.find('/', begin);
        // The step is copied into a string because pugixml wants a NUL-terminated name, which a
        // slice of the path is not. With no slash left, the step is the rest of the path.
        const std::string step(path.substr(begin, slash == std::string_view::npos ? path.npos : slash - begin));
        if (first) {
            node = doc.document_element();
            if (step != "@1" && step != node.name()) {
                return {};
            }
            first = false;
        } else if (!step.empty() && step[0] == '@') {
            // The index starts at 1. std::stoi throws when no digits follow the @, so a path must
            // always give a number there.
            int n = std::stoi(step.substr(1));
            pugi::xml_node child = node.first_child();
            for (; child; child = child.next_sibling()) {
                // The type is tested first, so n drops only on elements. With @2 over a text, A
                // and B, the text is passed over, A lowers n to 1 and B lowers it to 0 and is
                // taken. An index past the last element, or @0, runs off the end and leaves a null
                // node.
                if (child.type() == pugi::node_element && --n == 0) {
                    break;
                }
            }
            node = child;
        } else {
            node = node.child(step.c_str());
        }
        // A failed step ends the walk with a null node. pugixml lets callers use one: its
        // child_value is an empty string and its children an empty range, so a miss reads as no
        // text or a count of 0.
        if (!node || slash == std::string_view::npos) {
            return node;
        }
        begin = slash + 1;
    }
}

void pugiLoadAndQuery(benchmark::State& state, const std::string& text, unsigned options) {
    pugi::xml_document doc;
    for (auto _ : state) {
        // load_buffer parses a copy, which leaves the shared text unchanged for the next round.
        // Naming UTF-8 makes pugixml take the GBK bytes as they are. The markup stays readable
        // because the second byte of a GBK character is 0x40 or above, while < and & lie below
        // that.
        pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
        benchmark::DoNotOptimize(result);
        for (const std::string& path : textPaths()) {
            std::string value = pugiPath(doc, path).child_value();
            benchmark::DoNotOptimize(value);
        }
        for (const std::string& path : countPaths()) {
            std::int32_t count = 0;
            for (pugi::xml_node child : pugiPath(doc, path).children()) {
                // Only elements count, so a text node between list members would add 0.
                count += child.type() == pugi::node_element;
            }
            benchmark::DoNotOptimize(count);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Pugixml_60KB(benchmark::State& state) {
    // The default options expand entities, so the description reads back as real markup beginning
    // with <P>, shorter than its escaped form in the answer.
    pugiLoadAndQuery(state, answer60k(), pugi::parse_default);
}
void BM_Pugixml_2MB(benchmark::State& state) {
    pugiLoadAndQuery(state, answer2m(), pugi::parse_default);
}
// Without entity decoding and line-end normalisation, which is closer to what our model does.
void BM_PugixmlMinimal_60KB(benchmark::State& state) {
    pugiLoadAndQuery(state, answer60k(), pugi::parse_minimal);
}
void BM_PugixmlMinimal_2MB(benchmark::State& state) {
    pugiLoadAndQuery(state, answer2m(), pugi::parse_minimal);
}
// These names are registered only when QUILLOP_HAVE_PUGIXML is defined, while main refers to them
// as plain strings and so compiles either way.
BENCHMARK(BM_Pugixml_60KB);
BENCHMARK(BM_Pugixml_2MB);
BENCHMARK(BM_PugixmlMinimal_60KB);
BENCHMARK(BM_PugixmlMinimal_2MB);

#endif

} // namespace

int main(int argc, char** argv) {
    // Each XmlDocument benchmark is listed twice, once against pugixml's default parse and once
    // against the minimal one, so a single run gives both comparisons per size.
    return quillop::bench::runWithRatios(
        argc, argv,
        {{"60 KB answer, load and the workers' queries", "BM_XmlDocument_60KB", "BM_Pugixml_60KB"},
         {"2 MB document, load and the workers' queries", "BM_XmlDocument_2MB", "BM_Pugixml_2MB"},
         {"60 KB answer against pugixml's minimal parse", "BM_XmlDocument_60KB", "BM_PugixmlMinimal_60KB"},
         {"2 MB document against pugixml's minimal parse", "BM_XmlDocument_2MB", "BM_PugixmlMinimal_2MB"}});
}

/*
 * Turns the text of a result page into item rows. A large page is first cut to the stretch holding
 * its list, then the layouts' item patterns are tried in order and the first that matches also
 * decides the price pattern. Items and prices are found by two separate matchers and paired by
 * index alone. Both matchers keep their last matches as state, so a reader serves one page at a
 * time.
 */
#include "collect/result_page.h"

#include "collect/page_text.h"
#include "services/http_address.h"
#include "services/text.h"

#include <array>

namespace quillop::collect {

namespace {

struct ListTemplate {
    std::string itemPattern;
    std::string pricePattern;
    // Capture groups counted from 1. The third layout has the title before the link, so its name
    // is group 1 and its id group 2.
    int nameGroup;
    int idGroup;
    // The id group holds the whole item link, with the id as one of its query keys.
    bool idInLink;
};

// In the order they are tried. The line feeds are part of the plain layout's markup.
const std::array<ListTemplate, 3>& listTemplates() {
    // Built once on the first call and shared by all readers; being static, it also keeps the
    // pointer taken in matchRows valid.
    static const std::array<ListTemplate, 3> templates{{
        {R"re(<a target="_blank" href="(.*?)" class="permalink" style="">)re"
         "\n(.*?)\n"
         R"re(\s*</a>)re",
         "&yen;</s><strong>(.*?)</strong>\n", 2, 1, true},
        {R"re(<a class="item-name" href=".*?id=(.*?)" target="_blank">(.*?)</a>)re",
         R"re(<span class="c-price">(.*?)</span>)re", 2, 1, false},
        {R"re(<a title="(.*?)"  href=".*?id=(.*?)" target="_blank">)re",
         services::utf8ToGbk("<strong>(.*?) 元</strong>"), 1, 2, false},
    }};
    return templates;
}

} // namespace

std::string cutLargePage(std::string pageText) {
    if (pageText.size() <= kLargePageBytes) {
        return pageText;
    }
    const std::string& next = QL_GBK("下一页");
    std::size_t from = services::findText(pageText, next);
    // Searching from behind the first marker skips any "到第" that stands before it. With the
    // six-byte marker at offset 1000, the cut starts at 1006.
    from = from == services::npos ? 0 : from + next.size();
    const std::size_t to = services::findText(pageText, QL_GBK("到第"), from);
    if (to == services::npos) {
        return {};
    }
    return pageText.substr(from, to - from);
}

std::string itemAddress(std::string_view itemPageHost, std::string_view itemId) {
    const bool schemeGiven = services::UrlIsHttps(itemPageHost) || itemPageHost.starts_with("http://");
    return (schemeGiven ? "" : "http://") + std::string(itemPageHost) + "/item.htm?id=" + std::string(itemId);
}

std::vector<shell::ItemListRow> ResultPageReader::readRows(std::string pageText, std::string_view itemPageHost) {
    return matchRows(cutLargePage(std::move(pageText)), itemPageHost);
}

std::vector<shell::ItemListRow> ResultPageReader::matchRows(std::string_view text, std::string_view itemPageHost) {
    const ListTemplate* found = nullptr;
    for (const auto& t : listTemplates()) {
        // The loop stops at the first hit, so items_ still holds the winning layout's matches when
        // the rows are built below.
        items_.Create(t.itemPattern);
        if (items_.Execute(text) > 0) {
            found = &t;
            break;
        }
    }
    std::vector<shell::ItemListRow> rows;
    if (!found) {
        return rows;
    }
    // Prices only matter for the layout that found items, so the others' price patterns are not run.
    prices_.Create(found->pricePattern);
    prices_.Execute(text);
    const std::int32_t count = items_.MatchCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 1; i <= count; ++i) {
        std::string id = items_.SubMatch(i, found->idGroup);
        if (found->idInLink) {
            id = ExtractBetween(id, "id=", "&");
        }
        if (id.empty()) {
            // Only the row is dropped: i counts on for both matchers, so later items keep their
            // own prices.
            continue;
        }
        // Must come before the push_back, which moves the id away.
        std::string address = itemAddress(itemPageHost, id);
        rows.push_back(
            {items_.SubMatch(i, found->nameGroup), prices_.SubMatch(i, 1), std::move(address), std::move(id)});
    }
    return rows;
}

} // namespace quillop::collect

// The shop and category result pages. An input whose first byte is even is a page of its own: it is read with
// the three list templates, and its item count and page count are read as the add button reads them; every
// row must carry an id and the address made from it. An odd first byte builds a page of one template from the
// input's titles (separated by 0x00): each title must give exactly one row, with its own id and price, however
// a server may have cut a title inside a character.

#include "collect/address_recognition.h"
#include "collect/page_text.h"
#include "collect/result_page.h"
#include "fuzz_support.h"
#include "services/text.h"

#include <string>
#include <string_view>

using namespace quillop::collect;
using quillop::fuzz::check;
using quillop::services::gbkToUtf8;
using quillop::services::utf8ToGbk;

namespace {

constexpr std::string_view kHost = "item.localhost:8080";

void readPage(std::string_view bytes) {
    const std::string page = ToPageText(bytes);
    // Kept across inputs, as a crawler thread keeps its matchers for its whole life.
    static ResultPageReader reader;
    for (const auto& row : reader.readRows(page, kHost)) {
        check(!row.itemId.empty());
        check(row.address == itemAddress(kHost, row.itemId));
    }
    quillop::services::trimBlanks(ExtractBetween(page, QL_GBK("共搜索到<span>"), QL_GBK("</span>个符合条件的商品。")));
    const std::string pages = ExtractAfterLast(ExtractBetween(page, "<span class=\"page-info\">", "</span>"), "/");
    const std::int32_t whole = wholePages(pages);
    check(whole >= 0 || quillop::services::leadingNumber(pages) < 0);
    for (std::size_t start : {std::size_t{1}, std::size_t{2}, page.size() / 2 + 1}) {
        const std::string between = ExtractBetween(page, "<a", ">", start);
        check(between.size() <= page.size());
    }
}

std::string keptTitle(const std::string& piece) {
    std::string title;
    for (char c : piece) {
        if (c != '"' && c != '<' && c != '\n' && c != '\0') {
            title += c;
        }
    }
    return title;
}

void readBuiltPage(std::string_view bytes, bool secondTemplate) {
    const auto pieces = quillop::fuzz::splitInput(bytes, '\0');
    std::string page = "<html><body>\n";
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < pieces.size() && i < 50; ++i) {
        const std::string title = keptTitle(pieces[i]);
        const std::string id = std::to_string(520000000000 + i);
        const std::string price = std::to_string(i) + ".50";
        if (secondTemplate) {
            page += "<dd><a class=\"item-name\" href=\"http://" + std::string(kHost) + "/item.htm?id=" + id +
                    "\" target=\"_blank\">" + title + "</a><span class=\"c-price\">" + price + "</span></dd>\n";
        } else {
            page += "<li><a title=\"" + title + "\"  href=\"http://" + std::string(kHost) + "/item.htm?id=" + id +
                    "\" target=\"_blank\"><strong>" + price + QL_GBK(" 元</strong>") + "</a></li>\n";
        }
        titles.push_back(title);
    }
    page += "</body></html>\n";
    // Kept across inputs, as a crawler thread keeps its matchers for its whole life.
    static ResultPageReader reader;
    const auto rows = reader.matchRows(page, kHost);
    check(rows.size() == titles.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        check(rows[i].itemId == std::to_string(520000000000 + i));
        check(rows[i].price == std::to_string(i) + ".50");
        check(rows[i].name == utf8ToGbk(gbkToUtf8(titles[i])));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        readPage(bytes);
    } else {
        readBuiltPage(bytes, data[0] % 4 == 3);
    }
    return 0;
}

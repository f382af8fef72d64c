/*
 * Writes the marketplace's HTML pages: an item's page, a shop's home page and its paged result
 * lists. itemPage() and shopPage() choose by path and answer notFound() for what they do not know;
 * shopPage() works out the category and page number, and resultPage() builds the list. A shop's
 * layout decides the markup of each entry, and its shape decides what surrounds or disturbs the
 * list. The text is put together in UTF-8 and converted to GBK once, at the end.
 */
#include "marketplace_pages.h"

#include "hosts.h"
#include "services/text.h"

#include <cstdlib>

namespace quillop::sandbox {

namespace {

// The head written by pageHead declares gbk, so every finished page has to leave through here. The
// last two fields stay empty because a page has no app key or gateway outcome.
Answer gbkPage(const std::string& utf8Html) {
    return {200, "text/html; charset=GBK", services::utf8ToGbk(utf8Html), {}, {}};
}

// Leaves the body open; each caller appends its content and the closing tags.
std::string pageHead(const std::string& title) {
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
           "<html><head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\r\n<title>" +
           title + "</title>\r\n</head>\r\n<body>\r\n";
}

// Enough shop decoration to push a page past 512000 bytes on each side of its item list.
const std::string& decoration() {
    // Built on first use and then shared by all later pages; the language makes this
    // initialisation happen once even when several threads arrive together.
    static const std::string block = [] {
        std::string text = "<div class=\"shop-custom\"><ul>\r\n";
        for (int i = 0; i < 6500; ++i) {
            text += "<li class=\"hesper-cat\">本店宝贝均为实物拍摄 欢迎选购 全场满99包邮</li>\r\n";
        }
        return text + "</ul></div>\r\n";
    }();
    return block;
}

// Text that does not start with a number gives 0 from atoi and so page 1, as do negative numbers.
// There is no upper limit here, because the page count is not known yet.
int pageNumber(const std::vector<QueryParameter>& query) {
    const std::string* text = findParameter(query, "pageNum");
    if (!text) {
        return 1;
    }
    const int number = std::atoi(text->c_str());
    return number >= 1 ? number : 1;
}

// `position` is the entry's place on its page, from 0; it matters only to irregular pages.
std::string listEntry(const Catalog& catalog, ListTemplate layout, const CatalogItem& item, PageShape shape = {},
                      int position = 0) {
    const std::string address = catalog.itemPageAddress(item);
    const bool irregular = shape == PageShape::Irregular;
    switch (layout) {
    // The only layout that looks at the irregular shape: the second entry's link lacks the extra
    // "rn" parameter, and the fourth keeps its price box but without a price.
    case ListTemplate::Plain:
        return "<dl class=\"item\">\r\n<dt class=\"photo\"><img src=\"" + item.mainPictures.front() +
               "_160x160.jpg\" /></dt>\r\n<dd class=\"detail\">\n<a target=\"_blank\" href=\"" + address +
               (irregular && position == 1 ? "" : "&rn=5b1f2c") + "\" class=\"permalink\" style=\"\">\n" + item.title +
               "\n            </a>\n<div class=\"price\">" +
               (irregular && position == 3 ? "" : "<s>&yen;</s><strong>" + item.price + "</strong>\n") +
               "</div></dd>\r\n</dl>\r\n";
    // The item's address appears twice, on the picture and on the name, so a reader that collects
    // links meets each item twice.
    case ListTemplate::DesignedShop:
        return "<dl class=\"item \" data-id=\"" + item.id + "\">\r\n<dt class=\"photo\"><a href=\"" + address +
               "\" target=\"_blank\"><img alt=\"\" src=\"" + item.mainPictures.front() +
               "_240x240.jpg\"></a></dt>\r\n<dd class=\"detail\"><a class=\"item-name\" href=\"" + address +
               "\" target=\"_blank\">" + item.title +
               "</a>\r\n<div class=\"attribute\"><div class=\"cprice-area\"><span class=\"symbol\">&yen;</span>"
               "<span class=\"c-price\">" +
               item.price + "</span></div></div></dd>\r\n</dl>\r\n";
    // The title is found only in the link's title attribute, and the price is followed by its
    // unit. The entry is a list item, so resultPage opens a matching list for this layout.
    case ListTemplate::ShopStreet:
        return "<li class=\"item\"><div class=\"pic\"><a title=\"" + item.title + "\"  href=\"" + address +
               "\" target=\"_blank\"><img src=\"" + item.mainPictures.front() +
               "_120x120.jpg\"></a></div>\r\n<div class=\"price\"><strong>" + item.price +
               " 元</strong></div></li>\r\n";
    }
    return {};
}

// The scheme, host and port of the shop's pages.
std::string shopAddress(const Catalog& catalog, const CatalogShop& shop) {
    // Scheme and port come from the catalog's settings, so links follow the sandbox to its TLS
    // port when it runs with HTTPS only.
    return catalog.settings().scheme + hostAddress(shopHostName(shop.number), catalog.settings().port);
}

std::string searchAddress(const Catalog& catalog, const CatalogShop& shop, std::string_view category, int page) {
    std::string address = shopAddress(catalog, shop) + "/search.htm?&search=y";
    // Sent as "scid", which shopPage reads back, so paging stays inside the category.
    if (!category.empty()) {
        address += "&scid=" + std::string(category) + "&viewType=grid&orderType=_hotsell";
    }
    return address + "&pageNum=" + std::to_string(page);
}

Answer resultPage(const Catalog& catalog, const CatalogShop& shop, const std::string& category, int page) {
    const auto items = catalog.shopItems(shop.number, category);
    const int count = static_cast<int>(items.size());
    // Without page information the whole result is one page. The minimum of 1 keeps the division
    // below valid for an empty result.
    const int pageSize = shop.shape == PageShape::WithoutPageInfo ? std::max(count, 1) : catalog.settings().pageSize;
    // Rounds up: with 20 per page, 41 items give 60 / 20 = 3 pages and 40 give 59 / 20 = 2. No
    // items give 0 pages, and then both pagination bars are left out.
    const int pages = (count + pageSize - 1) / pageSize;
    const bool large = shop.shape == PageShape::Large || shop.shape == PageShape::LargeWithoutJump;

    std::string html = pageHead(shop.name + " - 搜索结果");
    html += "<div class=\"shop-header\"><h1>" + shop.name + "</h1><a href=\"" + shopAddress(catalog, shop) +
            "/\">进入店铺首页</a></div>\r\n";
    if (large) {
        html += decoration();
        // Recommended items outside the result list: a client that reads the whole page takes them as results.
        html += "<div class=\"shop-recommend\"><h3>掌柜推荐</h3>\r\n";
        // Taken from the front of the whole catalog, so they may belong to another shop. The
        // minimum covers a catalog with fewer than two items.
        for (std::size_t k = 0; k < std::min<std::size_t>(2, catalog.items().size()); ++k) {
            html += listEntry(catalog, shop.layout, catalog.items()[k]);
        }
        html += "</div>\r\n";
    }
    html +=
        "<div class=\"search-result\">共搜索到<span> " + std::to_string(count) + " </span>个符合条件的商品。</div>\r\n";
    const bool paged = shop.shape != PageShape::WithoutPageInfo && pages > 0;
    if (paged) {
        html += "<div class=\"pagination pagination-mini\"><span class=\"page-info\">" + std::to_string(page) + "/" +
                std::to_string(pages) + "</span>";
        if (page < pages) {
            html += " <a class=\"J_SearchAsync next\" href=\"" + searchAddress(catalog, shop, category, page + 1) +
                    "\">下一页</a>";
        } else {
            // On the last page "next" is plain text without a link. Only this upper bar shows the
            // end that way; the lower one keeps its link.
            html += " <span class=\"disable\">下一页</span>";
        }
        html += "</div>\r\n";
    }
    html += shop.layout == ListTemplate::ShopStreet ? "<ul class=\"shop-list\">\r\n"
                                                    : "<div class=\"shop-hesper-bd grid\">\r\n";
    // Page 2 with 20 per page covers indexes 20 to 39. A page past the end, such as 9 of 3, runs
    // the loop zero times and gives an empty list, not an error.
    const int first = (page - 1) * pageSize;
    for (int k = first; k < std::min(count, first + pageSize); ++k) {
        // The position restarts at 0 on each page, so every irregular page that is long enough has
        // the same odd entries.
        html += listEntry(catalog, shop.layout, *items[static_cast<std::size_t>(k)], shop.shape, k - first);
    }
    html += shop.layout == ListTemplate::ShopStreet ? "</ul>\r\n" : "</div>\r\n";
    if (paged) {
        // Both links are clamped: "previous" on page 1 leads to page 1, and "next" on page 3 of 3
        // leads to page 3. A client that follows this "next" until it disappears would not stop.
        html += "<div class=\"pagination\"><a class=\"prev\" href=\"" +
                searchAddress(catalog, shop, category, std::max(page - 1, 1)) +
                "\">上一页</a> <a class=\"next\" href=\"" +
                searchAddress(catalog, shop, category, std::min(page + 1, pages)) + "\">下一页</a>";
        // The missing jump form is all that separates this shape from the other large one.
        if (shop.shape != PageShape::LargeWithoutJump) {
            html += " <form class=\"page-skip\">到第 <input type=\"text\" name=\"pageNum\" value=\"" +
                    std::to_string(page) + "\" /> 页 <button type=\"submit\">确定</button></form>";
        }
        html += "</div>\r\n";
    }
    if (large) {
        html += decoration();
    }
    html += "</body></html>\r\n";
    return gbkPage(html);
}

} // namespace

// `mall` changes only the ending of the title; the item is looked up the same way for both hosts.
// A wrong path, a missing id and an unknown id all give the same not-found answer.
Answer itemPage(const Catalog& catalog, std::string_view decodedPath, const std::vector<QueryParameter>& query,
                bool mall) {
    const std::string* id = findParameter(query, "id");
    const CatalogItem* item = decodedPath == "/item.htm" && id ? catalog.findItem(*id) : nullptr;
    if (!item) {
        return notFound();
    }
    const CatalogShop* shop = catalog.findShop(item->shop);
    std::string html = pageHead(item->title + (mall ? "-tmall.com天猫" : "-淘宝网"));
    html += "<script>\r\nvar g_config = {\r\n    startTime: +new Date,\r\n    shopId:\"" + std::to_string(item->shop) +
            "\",\r\n    itemId:\"" + item->id + "\",\r\n    pageId:\"\"\r\n};\r\n</script>\r\n";
    html += "<div class=\"tb-detail-hd\"><h3>" + item->title + "</h3></div>\r\n";
    html += "<ul class=\"tb-meta\"><li>价格：<em class=\"tb-rmb\">&yen;</em><strong class=\"tb-rmb-num\">" +
            item->price + "</strong></li><li>运费：" + item->state + item->city + " 至 全国</li></ul>\r\n";
    // An item whose shop is not found still gets its page, just without the shop link.
    if (shop) {
        html += "<div class=\"tb-shop-name\"><a href=\"" + shopAddress(catalog, *shop) + "/\">" + shop->name +
                "</a></div>\r\n";
    }
    html += "<div id=\"J_TabBar\"><a href=\"#description\">宝贝详情</a></div>\r\n</body></html>\r\n";
    return gbkPage(html);
}

Answer shopPage(const Catalog& catalog, const CatalogShop& shop, std::string_view decodedPath,
                const std::vector<QueryParameter>& query) {
    if (decodedPath == "/" || decodedPath == "/index.htm") {
        std::string html = pageHead(shop.name + " - 淘宝网");
        html += "<h1>" + shop.name + "</h1>\r\n<a href=\"" + shopAddress(catalog, shop) +
                "/search.htm?search=y\">查看所有宝贝</a>\r\n<ul class=\"cats\">\r\n";
        for (const auto& category : shop.categories) {
            html += "<li><a href=\"" + shopAddress(catalog, shop) + "/category-" + category + ".htm\">分类 " +
                    category + "</a></li>\r\n";
        }
        html += "</ul>\r\n</body></html>\r\n";
        return gbkPage(html);
    }
    std::string category;
    if (decodedPath == "/search.htm") {
        // "scid" wins over "catId", and an empty "scid" falls through to it. With neither, the
        // category stays empty, as in the home page's link to all items.
        for (const char* name : {"scid", "catId"}) {
            if (const std::string* value = findParameter(query, name); value && !value->empty()) {
                category = *value;
                break;
            }
        }
    } else if (decodedPath.starts_with("/category-") && decodedPath.ends_with(".htm")) {
        // The prefix has 10 characters and prefix and suffix together 14, so "/category-77.htm",
        // with 16, leaves 2: "77". The two cannot overlap, so the subtraction does not go below
        // zero; "/category-.htm" leaves nothing and is not found.
        category = std::string(decodedPath.substr(10, decodedPath.size() - 14));
        if (category.empty()) {
            return notFound();
        }
    } else {
        return notFound();
    }
    // The page number is read from the query for both kinds of address, so a category path can be
    // paged too.
    return resultPage(catalog, shop, category, pageNumber(query));
}

} // namespace quillop::sandbox

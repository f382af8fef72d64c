/*
 * Turns pasted text into rows of the item list or into the start of a crawl. AddToList chooses by
 * input mode: a single item is fetched and added directly, while a category or shop page is
 * fetched for its page count and handed to the crawler by readCountsAndCrawl. The free functions
 * take addresses and pages apart without touching shared state. beginAddToList runs the same path
 * on its own thread, with adding_ and the thread handle guarded by addLock_, and waitForAdd joins
 * that thread.
 */
#include "collect/address_recognition.h"

#include "collect/page_text.h"
#include "collect/ui_wait.h"
#include "services/http_address.h"
#include "services/http_client.h"
#include "services/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quillop::collect {

using services::trimBlanks;

namespace {

bool contains(std::string_view text, std::string_view part) {
    return services::findText(text, part) != services::npos;
}

struct ShopHost {
    std::string scheme;
    std::string host;
};

// The host after the first "http://" or "https://" of the address, up to the next "/", and that scheme.
ShopHost hostOf(std::string_view address) {
    const std::size_t plain = services::findTextIgnoreCase(address, "http://");
    const std::size_t secure = services::findTextIgnoreCase(address, "https://");
    if (secure != services::npos && (plain == services::npos || secure < plain)) {
        return {"https://", trimBlanks(ExtractBetween(address, "https://", "/"))};
    }
    return {"http://", trimBlanks(ExtractBetween(address, "http://", "/"))};
}

// A page as one text, and when it could not be had over a secure connection, the line that says why.
struct FetchedPage {
    std::string text;
    std::string secureFailureLine;
};

FetchedPage fetchPage(const std::string& address) {
    services::FetchOutcome outcome = services::FetchOutcome::noAnswer;
    services::FetchOptions options;
    options.outcome = &outcome;
    // The fetch fills outcome through the options, so outcome may be examined only after this
    // line. A failure of another kind leaves secureFailureLine empty, and the callers then log
    // their own message.
    FetchedPage page{ToPageText(services::HttpClient::Fetch(address, options)), {}};
    if (services::isSecureConnectionFailure(outcome)) {
        page.secureFailureLine = "  " + services::secureConnectionFailureText(outcome, address) + "\r\n";
    }
    return page;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The byte that ends an address found inside other text.
bool endsEmbeddedAddress(char c) {
    // char may be signed, in which case bytes from 0x80 up would be negative and the comparison
    // below would miss them.
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x80 || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool startsWithScheme(std::string_view text) {
    return services::UrlIsHttps(text) || (text.size() >= 7 && services::equalsIgnoreCase(text.substr(0, 7), "http://"));
}

std::string withoutFragment(std::string text) {
    if (const std::size_t hash = text.find('#'); hash != std::string::npos) {
        text.erase(hash);
    }
    return text;
}

// The value of the first query key named `key` (after "?" or "&", keys in any order), up to the next "&" or
// the end; nothing when there is no such key.
std::optional<std::string_view> queryValue(std::string_view address, std::string_view key) {
    const std::string marker = std::string(key) + "=";
    for (std::size_t at = services::findText(address, marker); at != services::npos;
         at = services::findText(address, marker, at + 1)) {
        // A match inside a longer key does not count. Looking for "id" in "?scid=5&id=12", the
        // first "id=" follows a "c" and is passed over; the second follows "&" and yields "12".
        if (at > 0 && (address[at - 1] == '?' || address[at - 1] == '&')) {
            const std::size_t valueAt = at + marker.size();
            const std::size_t end = address.find('&', valueAt);
            return address.substr(valueAt, end == std::string_view::npos ? end : end - valueAt);
        }
    }
    return std::nullopt;
}

} // namespace

PastedAddress readPastedAddress(std::string_view text) {
    const std::string trimmed = trimBlanks(text);
    if (startsWithScheme(trimmed)) {
        return {withoutFragment(trimmed), true};
    }
    const std::size_t plain = services::findTextIgnoreCase(trimmed, "http://");
    const std::size_t secure = services::findTextIgnoreCase(trimmed, "https://");
    const std::size_t start = std::min(plain, secure);
    // Both searches failed: the text is returned whole as the address, with asPasted true.
    // std::min above relies on npos being greater than any real position.
    if (start == services::npos) {
        return {withoutFragment(trimmed), true};
    }
    std::size_t end = start;
    while (end < trimmed.size() && !endsEmbeddedAddress(trimmed[end])) {
        ++end;
    }
    return {withoutFragment(trimmed.substr(start, end - start)), false};
}

std::string queryItemId(std::string_view address) {
    const std::optional<std::string_view> value = queryValue(address, "id");
    return value && isDigits(*value) ? std::string(*value) : std::string();
}

std::string firstLinkedItemId(std::string_view page, std::string_view itemPageHost, std::string_view mallItemPageHost) {
    std::size_t best = services::npos;
    std::size_t valueAt = 0;
    for (std::string_view host : {itemPageHost, mallItemPageHost}) {
        const std::string marker = std::string(host) + "/item.htm?id=";
        const std::size_t at = services::findTextIgnoreCase(page, marker);
        // The link standing earliest in the page wins, whichever host it names: with the first
        // host found at 900 and the second at 350, the second is taken. If no digit follows the
        // marker, the result is empty.
        if (at != services::npos && (best == services::npos || at < best)) {
            best = at;
            valueAt = at + marker.size();
        }
    }
    if (best == services::npos) {
        return {};
    }
    std::size_t end = valueAt;
    while (end < page.size() && page[end] >= '0' && page[end] <= '9') {
        ++end;
    }
    return std::string(page.substr(valueAt, end - valueAt));
}

CategoryAddress recognizeCategory(std::string_view address) {
    // Each test that applies overwrites what an earlier one found, an empty number included.
    CategoryAddress found;
    // A key counts wherever it stands among the query's keys, as the browser and the phone app order them.
    if (contains(address, "scid=")) {
        found = {1, trimBlanks(queryValue(address, "scid").value_or(""))};
    }
    if (contains(address, "catId=")) {
        found = {2, trimBlanks(queryValue(address, "catId").value_or(""))};
    }
    if (contains(address, "category-")) {
        // This test comes last and so outranks the query keys: "/category-12.htm?scid=5" first
        // gives kind 1 with "5", then kind 2 with "12".
        found = {2, trimBlanks(ExtractBetween(address, "category-", "."))};
    }
    return found;
}

std::int32_t wholePages(std::string_view pagesText) {
    const double pages = std::trunc(services::leadingNumber(pagesText));
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // Clamped while still a double, because converting a value outside the 32-bit range is
    // undefined. "12.9" gives 12 and "3000000000" gives 2147483647.
    return static_cast<std::int32_t>(std::clamp(pages, lowest, highest));
}

ListFiller::ListFiller(shell::UiThread& ui, shell::ItemList& items, shell::OperationLog& log,
                       const shell::SharedState& shared, ShopCrawler& crawler)
    : ui_(ui), items_(items), log_(log), shared_(shared), crawler_(crawler) {}

// The adder thread uses this object's members, and destroying a joinable std::thread would
// terminate the program.
ListFiller::~ListFiller() {
    waitForAdd();
}

void ListFiller::log(const std::string& text) {
    log_.append(shell::timestampNow() + text);
}

void ListFiller::AddToList(const std::string& address) {
    if (trimBlanks(address).empty()) {
        return;
    }
    // shared_.inputMode is read on the UI thread because this method may be running on another
    // one.
    const std::string inputMode = ui_.call([this] { return shared_.inputMode; });
    if (inputMode == QL_GBK("单品")) {
        addSingleItem(address);
        return;
    }
    const bool shop = inputMode == QL_GBK("店铺");
    if (!shop && inputMode != QL_GBK("列表")) {
        return;
    }
    // Two crawls at once would share one page counter and reset each other's.
    if (crawler_.running()) {
        log(QL_GBK("  正在采集，请等待当前采集完成！\r\n"));
        return;
    }
    if (shop) {
        addShop(address);
    } else {
        addCategory(address);
    }
}

// Fetches the page the text leads to and adds a row only if both an item id and a title are found
// in it; otherwise one line is logged. A second fetch happens only when the first page merely
// links to an item.
void ListFiller::addSingleItem(const std::string& text) {
    const PastedAddress pasted = readPastedAddress(text);
    const auto& hosts = shared_.hosts;
    const std::string host = services::UrlHost(pasted.address, true);
    const bool itemHost =
        host == services::asciiLower(hosts.itemPageHost) || host == services::asciiLower(hosts.mallItemPageHost);
    const auto canonical = [&hosts](std::string_view id) {
        return hosts.itemPageScheme + hosts.itemPageHost + "/item.htm?id=" + std::string(id);
    };
    // An item page address, on the item page hosts or any other, is fetched as it is; another host's address
    // with an item id in its query is that item's page; anything else may be a short link, followed to the
    // page it ends at, which is the item's page or one that links to it.
    std::string address = pasted.address;
    // An address cut out of other text is never kept as it is, even on an item page host; it goes
    // through the id lookup below and the row gets the canonical form.
    bool keepAddress = pasted.asPasted && (itemHost || services::UrlPath(address).starts_with("/item.htm"));
    if (!keepAddress) {
        if (const std::string id = queryItemId(address); !id.empty()) {
            address = canonical(id);
        }
    }
    FetchedPage page = fetchPage(address);
    std::string id = ExtractBetween(page.text, "itemId:\"", "\",");
    // A kept address is not followed further, and after a failed secure connection there is no
    // page worth searching for links.
    if (!keepAddress && trimBlanks(id).empty() && page.secureFailureLine.empty()) {
        if (const std::string linked = firstLinkedItemId(page.text, hosts.itemPageHost, hosts.mallItemPageHost);
            !linked.empty()) {
            page = fetchPage(canonical(linked));
            id = ExtractBetween(page.text, "itemId:\"", "\",");
        }
    }
    if (!trimBlanks(id).empty()) {
        std::string title = ExtractBetween(page.text, "<title>", "</title>");
        if (!trimBlanks(title).empty()) {
            // The id comes from the page and not from the address, so a short link also ends up as
            // a canonical item address in the row.
            shell::ItemListRow row{std::move(title), "", keepAddress ? address : canonical(id), id};
            ui_.run([&] { items_.addRow(std::move(row)); });
            return;
        }
    }
    log(page.secureFailureLine.empty() ? QL_GBK("  地址输入不正确，未识别到宝贝！\r\n") : page.secureFailureLine);
}

void ListFiller::addShop(const std::string& text) {
    CrawlTarget target;
    ShopHost shop = hostOf(readPastedAddress(text).address);
    target.shopHost = std::move(shop.host);
    target.scheme = std::move(shop.scheme);
    const auto& hosts = shared_.hosts;
    // Item page hosts are refused because they serve items of many shops and have no shop search
    // page of their own to count.
    if (target.shopHost.empty() || target.shopHost == hosts.itemPageHost || target.shopHost == hosts.mallItemPageHost) {
        log(QL_GBK("  店铺地址输入不正确，未识别到宝贝！\r\n"));
        return;
    }
    const FetchedPage page = fetchPage(target.scheme + target.shopHost + "/search.htm?search=y");
    if (page.text.empty()) {
        log(page.secureFailureLine.empty() ? QL_GBK("  店铺地址输入不正确，未识别到宝贝！\r\n")
                                           : page.secureFailureLine);
    }
    // Reached with an empty page too: whether a crawl starts is decided there, by the page count.
    readCountsAndCrawl(page.text, std::move(target));
}

void ListFiller::addCategory(const std::string& text) {
    const std::string address = readPastedAddress(text).address;
    const CategoryAddress category = recognizeCategory(address);
    // Checked before the fetch, so an address without a category number costs no request. A
    // present but empty "catId=" also ends here, even beside a filled "scid=".
    if (category.listId.empty()) {
        log(QL_GBK("  分类地址输入不正确，未识别到宝贝！\r\n"));
        return;
    }
    const FetchedPage page = fetchPage(address);
    if (page.text.empty()) {
        log(page.secureFailureLine.empty() ? QL_GBK("  店铺地址输入不正确，未识别到宝贝！1\r\n")
                                           : page.secureFailureLine);
    }
    CrawlTarget target;
    target.listKind = category.listKind;
    target.listId = category.listId;
    ShopHost shop = hostOf(address);
    target.shopHost = std::move(shop.host);
    target.scheme = std::move(shop.scheme);
    readCountsAndCrawl(page.text, std::move(target));
}

void ListFiller::readCountsAndCrawl(const std::string& page, CrawlTarget target) {
    const std::string count =
        trimBlanks(ExtractBetween(page, QL_GBK("共搜索到<span>"), QL_GBK("</span>个符合条件的商品。")));
    log(QL_GBK("  共搜索到：") + count + QL_GBK(" 个商品\r\n"));
    // The page info reads like "1/12"; the part after the last slash, "12", is the number of
    // pages.
    const std::string pages = ExtractAfterLast(ExtractBetween(page, "<span class=\"page-info\">", "</span>"), "/");
    // The count is a floating-point number, so zero is tested with a small tolerance. A text
    // announcing no pages stops here and the crawler is not started.
    if (std::fabs(services::leadingNumber(pages)) <= 1e-7) {
        log(QL_GBK("  该分类未识别到宝贝！\r\n"));
        return;
    }
    log(QL_GBK("  宝贝页码从第 1 页到第  ") + pages + QL_GBK("  页下载，总页码数是 ") + pages + QL_GBK(" 页！\r\n"));
    target.totalPages = wholePages(pages);
    crawler_.Start(target);
}

bool ListFiller::beginAddToList(std::string address, std::function<void()> done) {
    std::thread previous;
    {
        std::lock_guard guard(addLock_);
        if (adding_) {
            return false;
        }
        // Claimed under the lock before the thread exists, so a second call arriving meanwhile is
        // refused.
        adding_ = true;
        previous = std::move(adder_);
    }
    if (previous.joinable()) {
        // The earlier add has cleared adding_, but its thread may still be returning. It is joined
        // because assigning over a joinable thread terminates the program, and outside the lock so
        // that adding() is not held up.
        previous.join();
    }
    std::lock_guard guard(addLock_);
    adder_ = std::thread([this, address = std::move(address), done = std::move(done)] {
        AddToList(address);
        ui_.run([&] {
            {
                std::lock_guard ended(addLock_);
                // Cleared before done runs, so done already sees adding() as false. The lock is
                // released first, since adding() takes it too.
                adding_ = false;
            }
            addEnded_.notify_all();
            if (done) {
                done();
            }
        });
    });
    return true;
}

bool ListFiller::adding() const {
    std::lock_guard guard(addLock_);
    return adding_;
}

void ListFiller::waitForAdd() {
    waitKeepingUiAlive(ui_, addLock_, addEnded_, [this] { return !adding_; });
    std::thread finished;
    {
        std::lock_guard guard(addLock_);
        // Another add may have begun between the end of the wait and this lock; its handle must
        // stay in place. Of two threads waiting at once, only one gets the joinable handle, and
        // the other finds an empty one and skips the join.
        if (!adding_) {
            finished = std::move(adder_);
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
}

} // namespace quillop::collect

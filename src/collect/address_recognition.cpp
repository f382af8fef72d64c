#include "collect/address_recognition.h"

#include "collect/page_text.h"
#include "collect/ui_wait.h"
#include "services/http_client.h"
#include "services/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillop::collect {

using services::trimBlanks;

namespace {

bool contains(std::string_view text, std::string_view part) {
    return services::findText(text, part) != services::npos;
}

std::string hostOf(std::string_view address) {
    return trimBlanks(ExtractBetween(address, "http://", "/"));
}

std::string fetchPage(const std::string& address) {
    return ToPageText(services::HttpClient::Fetch(address));
}

} // namespace

CategoryAddress recognizeCategory(std::string_view address) {
    // Each test that applies overwrites what an earlier one found, an empty number included.
    CategoryAddress found;
    if (contains(address, "scid=")) {
        found = {1, trimBlanks(ExtractBetween(address, "&scid=", "&"))};
    }
    if (contains(address, "catId=")) {
        found = {2, trimBlanks(ExtractBetween(address, "&catId=", "&"))};
    }
    if (contains(address, "category-")) {
        found = {2, trimBlanks(ExtractBetween(address, "category-", "."))};
    }
    return found;
}

std::int32_t wholePages(std::string_view pagesText) {
    const double pages = std::trunc(services::leadingNumber(pagesText));
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(pages, lowest, highest));
}

ListFiller::ListFiller(shell::UiThread& ui, shell::ItemList& items, shell::OperationLog& log,
                       const shell::SharedState& shared, ShopCrawler& crawler)
    : ui_(ui), items_(items), log_(log), shared_(shared), crawler_(crawler) {}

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

void ListFiller::addSingleItem(const std::string& address) {
    const std::string page = fetchPage(address);
    const std::string id = ExtractBetween(page, "itemId:\"", "\",");
    if (!trimBlanks(id).empty()) {
        std::string title = ExtractBetween(page, "<title>", "</title>");
        if (!trimBlanks(title).empty()) {
            shell::ItemListRow row{std::move(title), "", address, id};
            ui_.run([&] { items_.addRow(std::move(row)); });
            return;
        }
    }
    log(QL_GBK("  地址输入不正确，未识别到宝贝！\r\n"));
}

void ListFiller::addShop(const std::string& address) {
    CrawlTarget target;
    target.shopHost = hostOf(address);
    const auto& hosts = shared_.hosts;
    if (target.shopHost.empty() || target.shopHost == hosts.itemPageHost || target.shopHost == hosts.mallItemPageHost) {
        log(QL_GBK("  店铺地址输入不正确，未识别到宝贝！\r\n"));
        return;
    }
    const std::string page = fetchPage("http://" + target.shopHost + "/search.htm?search=y");
    if (page.empty()) {
        log(QL_GBK("  店铺地址输入不正确，未识别到宝贝！\r\n"));
    }
    readCountsAndCrawl(page, std::move(target));
}

void ListFiller::addCategory(const std::string& address) {
    const CategoryAddress category = recognizeCategory(address);
    if (category.listId.empty()) {
        log(QL_GBK("  分类地址输入不正确，未识别到宝贝！\r\n"));
        return;
    }
    const std::string page = fetchPage(address);
    if (page.empty()) {
        log(QL_GBK("  店铺地址输入不正确，未识别到宝贝！1\r\n"));
    }
    CrawlTarget target;
    target.listKind = category.listKind;
    target.listId = category.listId;
    target.shopHost = hostOf(address);
    readCountsAndCrawl(page, std::move(target));
}

void ListFiller::readCountsAndCrawl(const std::string& page, CrawlTarget target) {
    const std::string count =
        trimBlanks(ExtractBetween(page, QL_GBK("共搜索到<span>"), QL_GBK("</span>个符合条件的商品。")));
    log(QL_GBK("  共搜索到：") + count + QL_GBK(" 个商品\r\n"));
    const std::string pages = ExtractAfterLast(ExtractBetween(page, "<span class=\"page-info\">", "</span>"), "/");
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
        adding_ = true;
        previous = std::move(adder_);
    }
    if (previous.joinable()) {
        previous.join();
    }
    std::lock_guard guard(addLock_);
    adder_ = std::thread([this, address = std::move(address), done = std::move(done)] {
        AddToList(address);
        ui_.run([&] {
            {
                std::lock_guard ended(addLock_);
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
        if (!adding_) {
            finished = std::move(adder_);
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
}

} // namespace quillop::collect

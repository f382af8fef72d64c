#include "collect/shop_crawler.h"

#include "collect/page_text.h"
#include "collect/result_page.h"
#include "collect/ui_wait.h"
#include "services/http_client.h"
#include "services/text.h"

namespace quillop::collect {

using services::decimal;

std::string resultPageAddress(std::string_view inputMode, const CrawlTarget& target, std::int32_t page) {
    const std::string base = target.scheme + target.shopHost + "/search.htm?&";
    if (inputMode == QL_GBK("店铺")) {
        return base + "pageNum=" + decimal(page);
    }
    if (inputMode != QL_GBK("列表")) {
        return {};
    }
    const char* key = target.listKind == 1 ? "scid" : target.listKind == 2 ? "catId" : nullptr;
    if (!key) {
        return {};
    }
    return base + "search=y&" + key + "=" + target.listId +
           "&viewType=grid&orderType=_hotsell&pageNum=" + decimal(page);
}

ShopCrawler::ShopCrawler(shell::UiThread& ui, shell::ItemList& items, shell::OperationLog& log,
                         const shell::SharedState& shared)
    : ui_(ui), items_(items), log_(log), shared_(shared) {}

ShopCrawler::~ShopCrawler() {
    waitForEnd();
}

bool ShopCrawler::Start(const CrawlTarget& target) {
    {
        std::lock_guard threads(threadsLock_);
        bool busy = false;
        {
            std::lock_guard claim(lock_);
            busy = runningThreads_ > 0;
        }
        if (!busy) {
            // Every thread of the last crawl has left its loop; joining them only waits for their return.
            joinThreads();
            std::lock_guard claim(lock_);
            target_ = target;
            target_.pagesClaimed = 0;
            runningThreads_ = kCrawlerThreads;
            for (int k = 1; k <= kCrawlerThreads; ++k) {
                threads_.emplace_back([this, k] {
                    ReadPages(k);
                    {
                        std::lock_guard ending(lock_);
                        --runningThreads_;
                    }
                    ended_.notify_all();
                });
            }
            return true;
        }
    }
    // A second crawl would share the page counter of the running one and reset it.
    log_.append(shell::timestampNow() + QL_GBK("  正在采集，请等待当前采集完成！\r\n"));
    return false;
}

std::optional<std::int32_t> ShopCrawler::claimPage() {
    std::lock_guard claim(lock_);
    if (target_.pagesClaimed >= target_.totalPages) {
        return std::nullopt;
    }
    return ++target_.pagesClaimed;
}

bool ShopCrawler::everyPageHandedOut() {
    std::lock_guard claim(lock_);
    return target_.pagesClaimed == target_.totalPages;
}

void ShopCrawler::ReadPages(std::int32_t threadNumber) {
    ResultPageReader reader;
    const std::string thread = QL_GBK("  线程：") + decimal(threadNumber);
    // Rows point at the item pages with the scheme the item page host was given with.
    const std::string itemPageHost = shared_.hosts.itemPageScheme + shared_.hosts.itemPageHost;
    // The address kind is read afresh before every claim: first here, then in the step that hands in a page.
    std::string inputMode = ui_.call([this] { return shared_.inputMode; });
    while (const auto page = claimPage()) {
        const std::string address = resultPageAddress(inputMode, target_, *page);
        services::FetchOutcome outcome = services::FetchOutcome::noAnswer;
        services::FetchOptions options;
        options.outcome = &outcome;
        std::string text = address.empty() ? std::string() : ToPageText(services::HttpClient::Fetch(address, options));
        std::string readLine = shell::timestampNow() + thread + QL_GBK("  正在读取宝贝列表 第：  ") + decimal(*page) +
                               " /" + decimal(target_.totalPages) + QL_GBK(" 页\r\n");
        if (services::isSecureConnectionFailure(outcome)) {
            readLine += shell::timestampNow() + thread + "  " +
                        services::secureConnectionFailureText(outcome, address) + "\r\n";
        }
        std::vector<shell::ItemListRow> rows = reader.readRows(std::move(text), itemPageHost);
        // The page's lines and rows in one step: the counts they show are this page's own, and the crawl waits
        // for the UI thread once a page rather than for every line.
        ui_.run([&] {
            log_.appendOnUiThread(readLine);
            items_.addRows(std::move(rows));
            const std::string count = decimal(static_cast<long long>(items_.count()));
            log_.appendOnUiThread(shell::timestampNow() + thread + QL_GBK("  读取成功，成功提取了：  ") + count +
                                  QL_GBK("  个宝贝\r\n"));
            if (everyPageHandedOut()) {
                log_.appendOnUiThread(shell::timestampNow() + QL_GBK("  宝贝下载完成 【共提取了：  ") + count +
                                      QL_GBK("  个宝贝】\r\n"));
            }
            inputMode = shared_.inputMode;
        });
    }
}

bool ShopCrawler::running() const {
    std::lock_guard claim(lock_);
    return runningThreads_ > 0;
}

void ShopCrawler::waitForEnd() {
    while (true) {
        waitKeepingUiAlive(ui_, lock_, ended_, [this] { return runningThreads_ == 0; });
        std::lock_guard threads(threadsLock_);
        if (!running()) {
            joinThreads();
            return;
        }
    }
}

void ShopCrawler::joinThreads() {
    for (auto& t : threads_) {
        t.join();
    }
    threads_.clear();
}

} // namespace quillop::collect

#pragma once

// The crawl of a shop's or a category's result pages: five threads claim the pages one at a time, read the
// items on each and hand rows and log lines to the UI thread.

#include "shell/item_list.h"
#include "shell/operation_log.h"
#include "shell/shared_state.h"
#include "shell/ui_thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillop::collect {

inline constexpr int kCrawlerThreads = 5;

struct CrawlTarget {
    std::string shopHost;
    // The scheme of the address the crawl was asked for: every result page is fetched with it.
    std::string scheme = "http://";
    // 0 a whole shop, 1 a category by "scid", 2 a category by "catId".
    std::int32_t listKind = 0;
    std::string listId;
    std::int32_t totalPages = 0;
    // Pages handed out so far; only under the crawl's lock.
    std::int32_t pagesClaimed = 0;
};

// The address of result page `page` for the address kind `inputMode` ("店铺" or "列表", GBK); empty when that
// kind reads no pages.
std::string resultPageAddress(std::string_view inputMode, const CrawlTarget& target, std::int32_t page);

class ShopCrawler {
public:
    ShopCrawler(shell::UiThread& ui, shell::ItemList& items, shell::OperationLog& log,
                const shell::SharedState& shared);
    // Waits for a crawl still running and joins its threads.
    ~ShopCrawler();
    ShopCrawler(const ShopCrawler&) = delete;
    ShopCrawler& operator=(const ShopCrawler&) = delete;

    // Starts the five threads over a copy of `target` and returns at once. While an earlier crawl still runs
    // nothing starts: the refusal is logged and the result is false. Any thread.
    bool Start(const CrawlTarget& target);
    // The work of crawler thread `threadNumber` (1 to 5): returns when no page is left to claim.
    void ReadPages(std::int32_t threadNumber);

    // True from Start until the last thread has found no page left. Any thread.
    bool running() const;
    // Waits for the end of the crawl, if one runs, and joins its threads. Any thread; on the UI thread the
    // port keeps running meanwhile.
    void waitForEnd();

private:
    std::optional<std::int32_t> claimPage();
    bool everyPageHandedOut();
    void joinThreads();

    shell::UiThread& ui_;
    shell::ItemList& items_;
    shell::OperationLog& log_;
    const shell::SharedState& shared_;

    // Written by Start before the threads exist; the threads only read it, apart from `pagesClaimed`.
    CrawlTarget target_;
    // The crawl's lock: `target_.pagesClaimed` and `runningThreads_`.
    mutable std::mutex lock_;
    std::condition_variable ended_;
    int runningThreads_ = 0;

    // Start and the waits join under this lock, never under the crawl's own.
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
};

} // namespace quillop::collect

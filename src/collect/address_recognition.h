#pragma once

// The add button: an address taken, by the address kind chosen on the navigation bar, as one item page, one
// category of a shop or a whole shop, and turned into rows of the item list.

#include "collect/shop_crawler.h"
#include "shell/item_list.h"
#include "shell/operation_log.h"
#include "shell/shared_state.h"
#include "shell/ui_thread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillop::collect {

// The category an address names: `listKind` 1 by "scid", 2 by "catId" or "category-"; `listId` is empty when
// none is found.
struct CategoryAddress {
    std::int32_t listKind = 0;
    std::string listId;
};
CategoryAddress recognizeCategory(std::string_view address);

// The number of result pages a page-info text announces, as the whole-number part of its leading number,
// kept within the 32-bit range.
std::int32_t wholePages(std::string_view pagesText);

// A text pasted into the address box, made into the address it names: surrounding blanks and a trailing
// "#fragment" left out. A text that is not an address itself but holds one (the phone app's share message)
// names the first "http://" or "https://" address inside it, up to a blank, a quote, an angle bracket or a
// double-byte character; `asPasted` is false then.
struct PastedAddress {
    std::string address;
    bool asPasted = true;
};
PastedAddress readPastedAddress(std::string_view text);

// The digits of the first "id=" key of the address's query (keys in any order); empty when it has none or
// its value is not all digits.
std::string queryItemId(std::string_view address);

// The first item page address on `itemPageHost` (or `mallItemPageHost`) inside `page`, as its item id; empty
// when there is none.
std::string firstLinkedItemId(std::string_view page, std::string_view itemPageHost, std::string_view mallItemPageHost);

class ListFiller {
public:
    ListFiller(shell::UiThread& ui, shell::ItemList& items, shell::OperationLog& log, const shell::SharedState& shared,
               ShopCrawler& crawler);
    // Waits for an add still under way.
    ~ListFiller();
    ListFiller(const ListFiller&) = delete;
    ListFiller& operator=(const ListFiller&) = delete;

    // One press of the add button for `address`, the address box's text (GBK, untrimmed) at the press. Runs
    // its one fetch on the calling thread, which may be the UI thread (it then waits up to the fetch's time-out)
    // or any other; rows and log lines reach the models through the UI port either way. Returns once the
    // row is added or the crawl is started.
    void AddToList(const std::string& address);

    // AddToList on a thread of the filler's own, so that the UI thread goes on meanwhile; `done` then runs on
    // the UI thread. False, and nothing started, while an earlier one is under way. UI thread.
    bool beginAddToList(std::string address, std::function<void()> done = {});
    bool adding() const;
    // Waits for the add begun last, if any. Any thread.
    void waitForAdd();

private:
    void addSingleItem(const std::string& address);
    void addShop(const std::string& text);
    void addCategory(const std::string& text);
    void readCountsAndCrawl(const std::string& page, CrawlTarget target);
    void log(const std::string& text);

    shell::UiThread& ui_;
    shell::ItemList& items_;
    shell::OperationLog& log_;
    const shell::SharedState& shared_;
    ShopCrawler& crawler_;

    mutable std::mutex addLock_;
    std::condition_variable addEnded_;
    bool adding_ = false;
    std::thread adder_;
};

} // namespace quillop::collect

// Item list collection.
//
// BM_ShopCrawl: a 200-page shop crawl against quillop-sandbox with 20 ms added to every answer, measured in
// this process from the add button's operation to the end of the crawl (the sandbox's start is not counted),
// once as on loopback and once with 20 ms more on the first answer of every new connection (a handshake's
// round trip). Each iteration talks to a sandbox of its own, so that no connection is kept from the one
// before. The reference is the bound (1 + pages / 5) x latency + 2 x connect latency: the count page alone
// on its new connection, then five pages at a time, the five crawler threads opening their connections side
// by side. The counters: wall time / bound ("ratio"), the requests and the connections opened per crawl.
// BM_FetchesAlone makes the same requests without the crawler, so that the crawler's own cost shows apart
// from the HTTP client's.
//
// BM_ResultPage: the three list layouts tried in order over a 600,000-byte result page whose items stand between
// "下一页" and "到第", as the crawler reads it (cut first) and matched whole (the reference); time per page.

#include "collect/address_recognition.h"
#include "collect/result_page.h"
#include "collect/shop_crawler.h"
#include "services/http_client.h"
#include "services/text.h"
#include "shell/headless_ui_thread.h"
#include "shell/item_list.h"
#include "shell/operation_log.h"
#include "shell/shared_state.h"
#include "support/sandbox_process.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillop;
using services::utf8ToGbk;

constexpr int kPages = 200;
constexpr int kLatencyMs = 20;

std::unique_ptr<testing::SandboxProcess> slowSandbox(int connectLatencyMs) {
    // Shop 1 holds every sixth item: 200 items, one a page.
    return std::make_unique<testing::SandboxProcess>(std::vector<std::string>{
        "--items", std::to_string(kPages * 6), "--shops", "6", "--page-size", "1", "--latency-ms",
        std::to_string(kLatencyMs), "--connect-latency-ms", std::to_string(connectLatencyMs)});
}

long connectionsAccepted(const testing::SandboxProcess& sandbox) {
    return std::stol(testing::loopbackRequest(sandbox.url("control", "/connections")).body);
}

long loggedRequests(const testing::SandboxProcess& sandbox) {
    std::istringstream log(sandbox.requestLog());
    std::string line;
    long count = 0;
    while (std::getline(log, line)) {
        ++count;
    }
    return count;
}

// Runs `crawl` (which returns its own duration) once per iteration against a new sandbox, and sets the
// counters. `crawl` returns false when it did not do its whole work.
template <typename Crawl> void measureCrawls(benchmark::State& state, Crawl crawl) {
    const int connectLatencyMs = static_cast<int>(state.range(0));
    double seconds = 0;
    long requests = 0;
    long connections = 0;
    for (auto _ : state) {
        auto sandbox = slowSandbox(connectLatencyMs);
        if (!sandbox->running()) {
            state.SkipWithError(("the sandbox did not start: " + sandbox->error()).c_str());
            return;
        }
        const long before = connectionsAccepted(*sandbox);
        double took = 0;
        if (!crawl(*sandbox, took)) {
            state.SkipWithError("the crawl did not read every page");
            return;
        }
        state.SetIterationTime(took);
        seconds += took;
        // Neither count's own connection belongs to the crawl.
        connections += connectionsAccepted(*sandbox) - before - 1;
        requests += loggedRequests(*sandbox);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double bound = ((1.0 + kPages / 5.0) * kLatencyMs + 2.0 * connectLatencyMs) / 1000.0;
    const double mean = seconds / iterations;
    state.counters["requests"] = static_cast<double>(requests) / iterations;
    state.counters["connections"] = static_cast<double>(connections) / iterations;
    state.counters["bound_ms"] = bound * 1000;
    state.counters["wall_ms"] = mean * 1000;
    state.counters["ratio"] = mean / bound;
}

void BM_ShopCrawl(benchmark::State& state) {
    measureCrawls(state, [&state](const testing::SandboxProcess& sandbox, double& took) {
        const std::string address = utf8ToGbk("http://" + sandbox.host("shop1") + "/");
        shell::HeadlessUiThread ui;
        shell::SharedState shared;
        shared.hosts.itemPageHost = sandbox.host("item");
        shared.inputMode = utf8ToGbk("店铺");
        shell::ItemList items;
        shell::OperationLog log(ui);
        collect::ShopCrawler crawler(ui, items, log, shared);
        collect::ListFiller filler(ui, items, log, shared, crawler);

        const auto start = std::chrono::steady_clock::now();
        filler.AddToList(address);
        crawler.waitForEnd();
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t rows = ui.call([&] { return items.count(); });
        state.counters["rows"] = static_cast<double>(rows);
        return rows == static_cast<std::size_t>(kPages);
    });
}
BENCHMARK(BM_ShopCrawl)
    ->ArgName("connect_latency_ms")
    ->Arg(0)
    ->Arg(kLatencyMs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same requests without the crawler: the count page, then five threads fetching the 200 pages through
// HttpClient::Fetch and nothing else. What the crawl costs beyond it is the crawler's own.
void BM_FetchesAlone(benchmark::State& state) {
    measureCrawls(state, [](const testing::SandboxProcess& sandbox, double& took) {
        const std::string shop = "http://" + sandbox.host("shop1");
        const auto start = std::chrono::steady_clock::now();
        services::HttpClient::Fetch(shop + "/search.htm?search=y");
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < collect::kCrawlerThreads; ++k) {
            threads.emplace_back([&] {
                for (int page = ++next; page <= kPages; page = ++next) {
                    benchmark::DoNotOptimize(
                        services::HttpClient::Fetch(shop + "/search.htm?&pageNum=" + std::to_string(page)));
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    });
}
BENCHMARK(BM_FetchesAlone)
    ->ArgName("connect_latency_ms")
    ->Arg(0)
    ->Arg(kLatencyMs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

constexpr std::size_t kPageBytes = 600000;
constexpr int kItemsOnPage = 40;

std::string entry(int layout, int n) {
    const std::string id = std::to_string(520000000000LL + n);
    const std::string address = "http://item.localhost:8080/item.htm?id=" + id;
    const std::string title = "2013夏季新款韩版修身连衣裙 女 " + std::to_string(n);
    switch (layout) {
    case 0:
        return "<dl class=\"item\">\r\n<dd class=\"detail\">\n<a target=\"_blank\" href=\"" + address +
               "&rn=5b1f2c\" class=\"permalink\" style=\"\">\n" + title +
               "\n            </a>\n<div class=\"price\"><s>&yen;</s><strong>128.00</strong>\n</div></dd>\r\n</dl>\r\n";
    case 1:
        return "<dl class=\"item \">\r\n<dd class=\"detail\"><a class=\"item-name\" href=\"" + address +
               "\" target=\"_blank\">" + title +
               "</a>\r\n<div class=\"cprice-area\"><span class=\"c-price\">128.00</span></div></dd>\r\n</dl>\r\n";
    default:
        return "<li class=\"item\"><div class=\"pic\"><a title=\"" + title + "\"  href=\"" + address +
               "\" target=\"_blank\"><img src=\"x.jpg\"></a></div>\r\n<div class=\"price\"><strong>128.00 "
               "元</strong></div></li>\r\n";
    }
}

// A page of `kPageBytes` with shop decoration on both sides of its result list.
const std::string& largePage(int layout) {
    static std::string built[3];
    if (built[layout].empty()) {
        std::string list = "<div class=\"pagination\"><span class=\"page-info\">1/9</span> <a>下一页</a></div>\r\n";
        for (int n = 0; n < kItemsOnPage; ++n) {
            list += entry(layout, n);
        }
        list += "<div class=\"pagination\"><a>下一页</a> <form>到第 <input /> 页</form></div>\r\n";
        const std::string line = "<li class=\"hesper-cat\">本店宝贝均为实物拍摄 欢迎选购 全场满99包邮</li>\r\n";
        std::string decoration;
        const std::size_t half = (kPageBytes - utf8ToGbk(list).size()) / 2;
        while (utf8ToGbk(decoration + line).size() <= half) {
            decoration += line;
        }
        std::string page = utf8ToGbk(decoration + list + decoration);
        page.append(kPageBytes - page.size(), ' ');
        built[layout] = std::move(page);
    }
    return built[layout];
}

void BM_ResultPage(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    const bool cut = state.range(1) != 0;
    const std::string& page = largePage(layout);
    collect::ResultPageReader reader;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = cut ? reader.readRows(page, "item.localhost:8080") : reader.matchRows(page, "item.localhost:8080");
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.SetLabel(std::string(layout == 0   ? "plain"
                               : layout == 1 ? "designed"
                                             : "street") +
                   (cut ? ", cut" : ", whole"));
    if (rows != static_cast<std::size_t>(kItemsOnPage)) {
        state.SkipWithError("the page's items were not all found");
    }
}
BENCHMARK(BM_ResultPage)->ArgsProduct({{0, 1, 2}, {1, 0}})->ArgNames({"layout", "cut"})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

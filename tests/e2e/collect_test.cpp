// Filling the item list from the sandbox's item, shop and category pages: in-process through the add button's
// operation, and through `quillop-cli add` run as a process.

#include "collect/address_recognition.h"
#include "collect/shop_crawler.h"
#include "services/file_io.h"
#include "shell/headless_ui_thread.h"
#include "shell/item_list.h"
#include "shell/operation_log.h"
#include "shell/shared_state.h"
#include "support/fixed_clock.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillop::testing {
namespace {

using shell::ItemListRow;

// The moment set by the fixtures' FixedClock, as the log prints it; the two have to change
// together.
const std::string stamp = "2013年7月9日8时5分3秒";

// Filled by position in readCatalog(), so the order of the members matters; address and title come
// from the ninth and tenth columns.
struct CatalogEntry {
    std::string id, shop, category, price, address, title;
};

std::vector<CatalogEntry> readCatalog(const SandboxProcess& sandbox) {
    std::istringstream lines(loopbackRequest(sandbox.url("control", "/catalog")).body);
    std::vector<CatalogEntry> entries;
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        // getline yields no field after a final tab, so a row whose last column is empty has nine
        // fields and is left out, like other rows that do not have ten.
        if (fields.size() == 10) {
            entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[8], fields[9]});
        }
    }
    return entries;
}

// The rows a crawl makes of a shop's (or one category's) items, page by page.
std::vector<std::vector<ItemListRow>> pagesOf(const std::vector<CatalogEntry>& catalog, const std::string& shop,
                                              const std::string& category = {}, std::size_t pageSize = 4) {
    std::vector<std::vector<ItemListRow>> pages;
    std::size_t onShop = 0;
    for (const auto& e : catalog) {
        if (e.shop != shop || (!category.empty() && e.category != category)) {
            continue;
        }
        // A new page opens when the number of matching items so far is a multiple of the page
        // size: 9 items at 4 a page give pages of 4, 4 and 1. Pages are opened just before a row
        // goes in, so none is empty.
        if (onShop++ % pageSize == 0) {
            pages.emplace_back();
        }
        pages.back().push_back({g(e.title), e.price, e.address, e.id});
    }
    return pages;
}

std::string describe(const std::vector<ItemListRow>& rows) {
    std::string text;
    for (const auto& r : rows) {
        text += u(r.name) + " | " + r.price + " | " + r.address + " | " + r.itemId + "\n";
    }
    return text;
}

// The rows come page by page in whichever order the threads finished, each page in its own order.
void expectPagesInAnyOrder(const std::vector<ItemListRow>& rows, std::vector<std::vector<ItemListRow>> pages) {
    // Looks for a page that matches the rows from at onwards, steps over it and removes it so that
    // it cannot match twice. A row that starts no page fails in the loop, a page left over fails
    // after it. The pages are a copy because they are used up.
    std::size_t at = 0;
    while (at < rows.size()) {
        auto page = std::find_if(pages.begin(), pages.end(), [&](const auto& p) {
            // The size test comes first and keeps equal() from reading past the last row.
            return rows.size() - at >= p.size() && std::equal(p.begin(), p.end(), rows.begin() + at);
        });
        ASSERT_NE(page, pages.end()) << "no page of the shop starts at row " << at << ":\n" << describe(rows);
        // The page's size is added before the erase, which invalidates the iterator.
        at += page->size();
        pages.erase(page);
    }
    EXPECT_TRUE(pages.empty()) << pages.size() << " pages missing from:\n" << describe(rows);
}

// from ends up past the last terminator: for "a\nb\n" it is 4, the length of the text. Text after
// the last terminator would make the two differ and fail the check.
std::vector<std::string> splitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + end.size();
    }
    EXPECT_EQ(from, text.size()) << "every log text ends its line";
    return lines;
}

// The targets the sandbox was asked for on one host, in the order they came.
std::vector<std::string> requestsTo(const SandboxProcess& sandbox, const std::string& host) {
    std::vector<std::string> targets;
    for (const auto& line : splitLines(sandbox.requestLog(), "\n")) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() >= 3 && fields[0] == host) {
            targets.push_back(fields[2]);
        }
    }
    return targets;
}

// A multiset keeps repeats, so comparing two of them ignores the order but notices a request sent
// twice.
std::multiset<std::string> asSet(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

// A loopback port on which nothing listens.
int closedPort() {
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
    // which one. The socket is closed without a listen(), which leaves a port number where nobody
    // answers.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// The models the add button works on, with the UI thread they are confined to.
struct Collector {
    explicit Collector(const SandboxProcess& sandbox) {
        shared.hosts.itemPageHost = sandbox.host("item");
        shared.hosts.mallItemPageHost = sandbox.host("detail");
    }
    void setMode(const std::string& utf8Mode) {
        // The models belong to the UI thread, so the test thread reaches them through ui.call()
        // here and in rows() and lines().
        ui.call([&] { shared.inputMode = g(utf8Mode); });
    }
    // One press of the add button, and the crawl it starts run to its end.
    void add(const std::string& utf8Mode, const std::string& address) {
        setMode(utf8Mode);
        filler.AddToList(g(address));
        crawler.waitForEnd();
    }
    std::vector<ItemListRow> rows() {
        return ui.call([&] { return items.rows(); });
    }
    // The log's lines in UTF-8 without their CR LF.
    std::vector<std::string> lines() {
        return splitLines(u(ui.call([&] { return log.text(); })), "\r\n");
    }

    // Members are built in this order and destroyed in reverse. The log, the crawler and the
    // filler are given members declared above them, so those have to exist first and go last.
    shell::HeadlessUiThread ui;
    shell::SharedState shared;
    shell::ItemList items;
    shell::OperationLog log{ui};
    collect::ShopCrawler crawler{ui, items, log, shared};
    collect::ListFiller filler{ui, items, log, shared, crawler};
};

// One sandbox and catalog serve a whole suite, while the collector with its list and log is new
// for each test. A fixture class derived from this one forms a suite of its own and so starts a
// sandbox of its own.
class CollectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The seventh shop is the irregular one.
        sandbox = std::make_unique<SandboxProcess>(std::vector<std::string>{"--shops", "7"});
        // A sandbox that did not start is not reported here but by the checks in SetUp(), which
        // fail the tests with its error text.
        if (sandbox->running()) {
            catalog = readCatalog(*sandbox);
        }
    }
    static void TearDownTestSuite() { sandbox.reset(); }
    void SetUp() override {
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        ASSERT_FALSE(catalog.empty());
        // Clears the requests of earlier tests, so a test can compare the log with exactly what it
        // caused.
        ASSERT_TRUE(sandbox->resetRequestLog());
    }

    // "{shop1}" and the like become the sandbox's host names; "{closed}" a port where nothing listens.
    static std::string expand(std::string text) {
        for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
            const std::size_t close = text.find('}', open);
            const std::string name = text.substr(open + 1, close - open - 1);
            const std::string host =
                name == "closed" ? "127.0.0.1:" + std::to_string(closedPort()) : sandbox->host(name);
            text.replace(open, close - open + 1, host);
        }
        return text;
    }

    // Declared before the collector, so it is built earlier and destroyed later than the objects
    // that write time stamps.
    FixedClock clock{2013, 7, 9, 8, 5, 3};
    Collector collector{*sandbox};

    static inline std::unique_ptr<SandboxProcess> sandbox;
    static inline std::vector<CatalogEntry> catalog;
};

// Checks the lines a crawl of `pages` result pages logs after the count page's two lines.
void expectCrawlLines(const std::vector<std::string>& lines, std::size_t firstCrawlLine, int pages,
                      std::size_t rowsAtEnd) {
    // The threads log in mixed order, so lines are told apart by kind: page reads are collected
    // and their thread number checked, successes are counted, and anything else must be a
    // completion line straight after a success.
    const std::string reading = stamp + "  线程：";
    std::multiset<std::string> pagesRead;
    int pageLines = 0;
    for (std::size_t k = firstCrawlLine; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        ASSERT_TRUE(line.starts_with(stamp + "  ")) << line;
        if (line.find("  正在读取宝贝列表 第：  ") != std::string::npos) {
            ASSERT_TRUE(line.starts_with(reading)) << line;
            const int thread = line[reading.size()] - '0';
            EXPECT_TRUE(thread >= 1 && thread <= 5) << line;
            pagesRead.insert(line.substr(line.find("第：  ")));
        } else if (line.find("  读取成功，成功提取了：  ") != std::string::npos) {
            ++pageLines;
        } else {
            EXPECT_TRUE(line.find("  宝贝下载完成 【共提取了：  ") != std::string::npos) << line;
            // k - 1 needs firstCrawlLine to be at least 1; the callers pass 2, past the two count
            // lines.
            EXPECT_NE(lines[k - 1].find("读取成功"), std::string::npos) << "completion follows a page: " << line;
        }
    }
    std::multiset<std::string> expected;
    for (int n = 1; n <= pages; ++n) {
        expected.insert("第：  " + std::to_string(n) + " /" + std::to_string(pages) + " 页");
    }
    EXPECT_EQ(pagesRead, expected);
    EXPECT_EQ(pageLines, pages);
    // Without pages no completion line is expected. The total in the last line is the length of
    // the list, so rows that were there before the crawl count too.
    if (pages > 0) {
        EXPECT_EQ(lines.back(), stamp + "  宝贝下载完成 【共提取了：  " + std::to_string(rowsAtEnd) + "  个宝贝】");
    }
}

struct ShopCase {
    const char* name;
    int shop;
    bool rowsExpected; // false: every page too large to cut down
};

// gtest calls this to print a parameter; without it the struct would be shown as raw bytes.
void PrintTo(const ShopCase& c, std::ostream* os) {
    *os << c.name;
}

class ShopCrawlTest : public CollectTest, public ::testing::WithParamInterface<ShopCase> {};

// The catalog gives the expected pages, and three things are held against them: the rows, the log
// and the requests. For the shop that yields no rows the pages must still be requested and logged.
TEST_P(ShopCrawlTest, ReadsEveryResultPageOnce) {
    const std::string shopName = "shop" + std::to_string(GetParam().shop);
    const auto pages = pagesOf(catalog, shopName);
    std::size_t items = 0;
    for (const auto& p : pages) {
        items += p.size();
    }
    collector.add("店铺", "http://" + sandbox->host(shopName) + "/index.htm");

    if (GetParam().rowsExpected) {
        expectPagesInAnyOrder(collector.rows(), pages);
        for (const auto& row : collector.rows()) {
            EXPECT_EQ(row.address, "http://" + sandbox->host("item") + "/item.htm?id=" + row.itemId);
        }
    } else {
        EXPECT_TRUE(collector.rows().empty()) << describe(collector.rows());
    }
    const auto lines = collector.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], stamp + "  共搜索到：" + std::to_string(items) + " 个商品");
    const std::string count = std::to_string(pages.size());
    EXPECT_EQ(lines[1], stamp + "  宝贝页码从第 1 页到第  " + count + "  页下载，总页码数是 " + count + " 页！");
    expectCrawlLines(lines, 2, static_cast<int>(pages.size()), collector.rows().size());

    // The count page has to come first, as it tells how many pages there are. The page requests
    // behind it come from several threads in no fixed order, hence the comparison as multisets.
    std::vector<std::string> expectedRequests{"/search.htm?search=y"};
    for (std::size_t n = 1; n <= pages.size(); ++n) {
        expectedRequests.push_back("/search.htm?&pageNum=" + std::to_string(n));
    }
    const auto requests = requestsTo(*sandbox, shopName);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), expectedRequests.front()) << "the count page comes first";
    EXPECT_EQ(asSet(requests), asSet(expectedRequests));
}

INSTANTIATE_TEST_SUITE_P(Collect, ShopCrawlTest,
                         ::testing::Values(ShopCase{"plain", 1, true}, ShopCase{"designedShop", 2, true},
                                           ShopCase{"shopStreet", 3, true}, ShopCase{"largePlain", 4, true},
                                           ShopCase{"largeWithoutJump", 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectTest, AShopInASharedTextIsCrawled) {
    // The address is picked out of the text around it, and its query and fragment play no part in
    // the first request.
    collector.add("店铺", "  【淘宝】http://" + sandbox->host("shop1") + "/?spm=a1z10.1#top 「好店」 点击链接直接打开 ");

    expectPagesInAnyOrder(collector.rows(), pagesOf(catalog, "shop1"));
    const auto requests = requestsTo(*sandbox, "shop1");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "/search.htm?search=y");
}

TEST_F(CollectTest, IrregularEntriesLoseTheirRowOrTheirPrice) {
    // A row already in the list counts in the log's row counts.
    const ItemListRow earlier{"earlier", "1.00", "http://example.localhost/item.htm?id=1", "1"};
    collector.ui.call([&] { collector.items.addRow(earlier); });
    auto pages = pagesOf(catalog, "shop7");
    ASSERT_EQ(pages.size(), 2u);
    // Each page loses its second row, and after that back() is still the fourth entry, whose price
    // is cleared. With 3 rows left on each of 2 pages and the earlier row, the log must end at 7.
    for (auto& page : pages) {
        ASSERT_EQ(page.size(), 4u);
        // The second entry's link ends in its id: no row. The fourth has no price of its own.
        page.erase(page.begin() + 1);
        page.back().price.clear();
    }
    collector.add("店铺", "http://" + sandbox->host("shop7") + "/");

    auto rows = collector.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), earlier);
    rows.erase(rows.begin());
    expectPagesInAnyOrder(rows, pages);
    expectCrawlLines(collector.lines(), 2, 2, 7);
}

// key is the query key that carries the category in the page requests, scid or catId. An address
// such as /category-301001.htm has neither and is continued with catId.
struct CategoryCase {
    const char* name;
    const char* address;
    const char* shop;
    const char* key;
    const char* category;
};

void PrintTo(const CategoryCase& c, std::ostream* os) {
    *os << c.name;
}

class CategoryCrawlTest : public CollectTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(CategoryCrawlTest, ReadsTheCategorysPages) {
    const auto& c = GetParam();
    const auto pages = pagesOf(catalog, c.shop, c.category);
    collector.add("列表", expand(c.address));

    expectPagesInAnyOrder(collector.rows(), pages);
    const auto lines = collector.lines();
    ASSERT_GE(lines.size(), 2u);
    std::size_t items = 0;
    for (const auto& p : pages) {
        items += p.size();
    }
    EXPECT_EQ(lines[0], stamp + "  共搜索到：" + std::to_string(items) + " 个商品");
    expectCrawlLines(lines, 2, static_cast<int>(pages.size()), collector.rows().size());

    // The first request is the pasted address itself, less any text around it and its fragment.
    const std::string pasted = expand(c.address);
    const std::string origin = "http://" + sandbox->host(c.shop);
    // path is where the host ends. The request target runs from there to the first space or '#';
    // if neither follows, find_first_of returns npos and substr takes the rest.
    const std::size_t path = pasted.find(origin) + origin.size();
    std::vector<std::string> expected{pasted.substr(path, pasted.find_first_of(" #", path) - path)};
    for (std::size_t n = 1; n <= pages.size(); ++n) {
        expected.push_back(std::string("/search.htm?&search=y&") + c.key + "=" + c.category +
                           "&viewType=grid&orderType=_hotsell&pageNum=" + std::to_string(n));
    }
    EXPECT_EQ(asSet(requestsTo(*sandbox, c.shop)), asSet(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Collect, CategoryCrawlTest,
    ::testing::Values(CategoryCase{"scid", "http://{shop1}/search.htm?search=y&scid=101002&viewType=grid", "shop1",
                                   "scid", "101002"},
                      CategoryCase{"catId", "http://{shop2}/search.htm?search=y&catId=201002&orderType=_hotsell",
                                   "shop2", "catId", "201002"},
                      // One page: "1/1".
                      CategoryCase{"categoryPage", "http://{shop3}/category-301001.htm", "shop3", "catId", "301001"},
                      CategoryCase{"scidAsFirstKey", "http://{shop1}/search.htm?scid=101001", "shop1", "scid",
                                   "101001"},
                      CategoryCase{"sharedWithFragment",
                                   "【淘宝】http://{shop2}/search.htm?spm=a1z10.1&catId=201002#list 「好店」 点击链接直接打开",
                                   "shop2", "catId", "201002"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectTest, AnItemPageGivesOneRowEachTime) {
    const auto& item = catalog.front();
    const std::string address = item.address;
    // Adding the same address twice gives two rows: the list does not drop duplicates. The price
    // stays empty, the name is the item's title with the site's suffix, and a success writes
    // nothing to the log.
    collector.add("单品", address);
    collector.add("单品", address);
    const ItemListRow row{g(item.title + "-淘宝网"), "", address, item.id};
    EXPECT_EQ(collector.rows(), (std::vector<ItemListRow>{row, row}));
    EXPECT_TRUE(collector.lines().empty());

    const std::string mall = "http://" + sandbox->host("detail") + "/item.htm?id=" + item.id;
    collector.add("单品", mall);
    EXPECT_EQ(collector.rows().back(), (ItemListRow{g(item.title + "-tmall.com天猫"), "", mall, item.id}));
}

struct RefusalCase {
    const char* name;
    const char* mode;
    const char* address;
    std::vector<std::string> lines; // after the time stamp
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public CollectTest, public ::testing::WithParamInterface<RefusalCase> {};

// The expected log is the case's lines behind the fixed time stamp, in order; a case without lines
// is refused silently.
TEST_P(RefusalTest, AddsNothing) {
    collector.add(GetParam().mode, expand(GetParam().address));
    std::vector<std::string> expected;
    for (const auto& line : GetParam().lines) {
        expected.push_back(stamp + line);
    }
    EXPECT_EQ(collector.lines(), expected);
    EXPECT_TRUE(collector.rows().empty());
    EXPECT_EQ(sandbox->requestLog(), "") << "nothing reaches the sandbox";
}

const std::string shopFailed = "  店铺地址输入不正确，未识别到宝贝！";
const std::string nothingCounted = "  共搜索到： 个商品";
const std::string noPages = "  该分类未识别到宝贝！";

// Blank addresses and an unset mode end without a line, and addresses of the wrong kind end with
// one. A shop or list fetch that fails logs three lines, since the count and page steps still
// report, with no number in the count. A failed item fetch logs one.
INSTANTIATE_TEST_SUITE_P(
    Collect, RefusalTest,
    ::testing::Values(
        RefusalCase{"blankShop", "店铺", "   ", {}}, RefusalCase{"fullWidthBlankList", "列表", "　", {}},
        RefusalCase{"blankItem", "单品", " ", {}}, RefusalCase{"noModeChosen", "", "http://{shop1}/", {}},
        RefusalCase{"itemHostAsShop", "店铺", "http://{item}/item.htm?id=1", {shopFailed}},
        RefusalCase{"mallHostAsShop", "店铺", "http://{detail}/item.htm?id=1", {shopFailed}},
        RefusalCase{"shopWithoutSlash", "店铺", "http://{shop1}", {shopFailed}},
        RefusalCase{"shopWithoutScheme", "店铺", "请输入店铺地址", {shopFailed}},
        RefusalCase{"listWithoutCategory", "列表", "http://{shop1}/", {"  分类地址输入不正确，未识别到宝贝！"}},
        RefusalCase{"itemFetchFails", "单品", "http://{closed}/item.htm?id=1", {"  地址输入不正确，未识别到宝贝！"}},
        RefusalCase{"shopFetchFails", "店铺", "http://{closed}/", {shopFailed, nothingCounted, noPages}},
        RefusalCase{"listFetchFails",
                    "列表",
                    "http://{closed}/category-101001.htm",
                    {shopFailed + "1", nothingCounted, noPages}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectTest, ItemPagesWithoutIdOrTitleAddNothing) {
    // An unknown item gets the marketplace's missing page; a shop's front page has no item markers.
    collector.add("单品", "http://" + sandbox->host("item") + "/item.htm?id=1");
    collector.add("单品", "http://" + sandbox->host("shop1") + "/");
    EXPECT_TRUE(collector.rows().empty());
    EXPECT_EQ(collector.lines(), std::vector<std::string>(2, stamp + "  地址输入不正确，未识别到宝贝！"));
}

TEST_F(CollectTest, AResultListWithoutPageInfoIsNotCrawled) {
    // The count page names 8 items but no pages, so there is no page range to go through and the
    // add ends after that one request.
    collector.add("店铺", "http://" + sandbox->host("shop6") + "/");
    EXPECT_EQ(collector.lines(), (std::vector<std::string>{stamp + "  共搜索到：8 个商品", stamp + noPages}));
    EXPECT_TRUE(collector.rows().empty());
    EXPECT_EQ(requestsTo(*sandbox, "shop6"), std::vector<std::string>{"/search.htm?search=y"});
}

// A sandbox slow enough, with one item a page, that a crawl is still running when the test acts, even on a
// loaded machine.
class SlowCrawlTest : public ::testing::Test {
protected:
    // With one item a page shop1 has ten pages, so five threads need two rounds of at least 1.5
    // seconds each. That leaves the tests time to act in the middle of a crawl.
    static void SetUpTestSuite() {
        sandbox =
            std::make_unique<SandboxProcess>(std::vector<std::string>{"--page-size", "1", "--latency-ms", "1500"});
        if (sandbox->running()) {
            catalog = readCatalog(*sandbox);
        }
    }
    static void TearDownTestSuite() { sandbox.reset(); }
    void SetUp() override {
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        ASSERT_TRUE(sandbox->resetRequestLog());
    }
    // Waits until the sandbox has been asked for `count` result pages of `shop`.
    static void waitForPageRequests(const std::string& shop, std::size_t count) {
        // Polls the request log to learn when requests have arrived. Matching pageNum= leaves the
        // count page out of the tally. After 20 seconds the loop gives up and the test fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto requests = requestsTo(*sandbox, shop);
            if (std::count_if(requests.begin(), requests.end(), [](const std::string& t) {
                    return t.find("pageNum=") != std::string::npos;
                }) >= static_cast<long>(count)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the crawl did not ask for " << count << " pages";
    }

    FixedClock clock{2013, 7, 9, 8, 5, 3};
    Collector collector{*sandbox};

    static inline std::unique_ptr<SandboxProcess> sandbox;
    static inline std::vector<CatalogEntry> catalog;
};

TEST_F(SlowCrawlTest, ASecondCrawlIsRefusedWhileOneRuns) {
    collector.setMode("店铺");
    // Calls AddToList directly, because Collector::add would wait for the crawl to end.
    collector.filler.AddToList(g("http://" + sandbox->host("shop1") + "/"));
    ASSERT_TRUE(collector.crawler.running());

    const std::string refusal = stamp + "  正在采集，请等待当前采集完成！";
    auto refusals = [&] {
        const auto lines = collector.lines();
        return std::count(lines.begin(), lines.end(), refusal);
    };
    collector.filler.AddToList(g("http://" + sandbox->host("shop2") + "/"));
    EXPECT_EQ(refusals(), 1);
    // The refusal also has to work below the add button: Start() returns false and logs the same
    // line.
    collect::CrawlTarget other;
    other.shopHost = sandbox->host("shop2");
    other.totalPages = 3;
    EXPECT_FALSE(collector.crawler.Start(other));
    EXPECT_EQ(refusals(), 2);

    collector.crawler.waitForEnd();
    EXPECT_FALSE(collector.crawler.running());
    expectPagesInAnyOrder(collector.rows(), pagesOf(catalog, "shop1", {}, 1));
    EXPECT_TRUE(requestsTo(*sandbox, "shop2").empty());
    EXPECT_EQ(refusals(), 2);
}

TEST_F(SlowCrawlTest, PagesClaimedAfterTheModeChangesAddNothing) {
    collector.setMode("店铺");
    collector.filler.AddToList(g("http://" + sandbox->host("shop1") + "/"));
    const auto pages = pagesOf(catalog, "shop1", {}, 1);
    ASSERT_EQ(pages.size(), 10u);
    // The five threads are waiting for their first pages.
    waitForPageRequests("shop1", 5);
    // Five pages are in flight now and still add their rows, 5 at one item a page. The other five
    // are claimed later: their reading lines are logged, which makes 10, but no request goes out
    // for them. The requests are therefore 1 + 5 = 6.
    collector.setMode("单品");
    collector.crawler.waitForEnd();

    EXPECT_EQ(collector.rows().size(), 5u);
    const auto lines = collector.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("正在读取宝贝列表") != std::string::npos; }),
              10);
    EXPECT_EQ(requestsTo(*sandbox, "shop1").size(), 6u) << "the count page and the first five pages";
}

TEST_F(SlowCrawlTest, AnAddCanRunOffTheUiThread) {
    const auto& item = catalog.front();
    collector.setMode("单品");
    // Atomic, because the callback sets it on the UI thread while the test thread reads it.
    std::atomic<bool> doneOnUi{false};
    ASSERT_TRUE(collector.filler.beginAddToList(g(item.address), [&] { doneOnUi = collector.ui.isUiThread(); }));
    EXPECT_TRUE(collector.filler.adding());
    EXPECT_FALSE(collector.filler.beginAddToList(g(item.address))) << "one add at a time";
    // The UI thread stays free while the page is fetched.
    EXPECT_EQ(collector.ui.call([&] { return collector.items.count(); }), 0u);
    collector.filler.waitForAdd();
    EXPECT_FALSE(collector.filler.adding());
    EXPECT_TRUE(doneOnUi);
    EXPECT_EQ(collector.rows().size(), 1u);
}

// quillop-cli run as a process: exit code, stdout and stderr.
struct ProcessResult {
    // Stays at -1 when the pipes cannot be made, a value that no finished program gives.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Both pipes are drained by one poll loop while the program runs. Reading them one after the other
// could hang, with the child blocked on a full pipe that nobody reads.
ProcessResult runProcess(std::vector<std::string> arguments, const std::string& workingFolder) {
    ProcessResult result;
    int out[2], err[2];
    // O_CLOEXEC closes the pipe descriptors in the child at execv. The copies made by dup2 do not
    // inherit the flag, so the child's stdout and stderr stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    // execv wants a null-terminated array of writable pointers. They point into the strings of
    // arguments, which must not change before the child has started.
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Asks the kernel to kill the child when the thread that forked it ends, so an aborted
        // test run leaves no program behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(workingFolder.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit ends the child without running exit handlers or
        // flushing stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held the write ends open, read() would not report the end of the output.
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // The 100 ms timeout brings the loop back to its deadline test when the program stays
        // silent.
        if (poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            // POLLHUP is checked as well, since the end of a stream may come without data; read()
            // then returns 0.
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[k]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    close(fds[k].fd);
                    // poll() ignores negative descriptors, so the finished stream is skipped while
                    // the other goes on.
                    fds[k].fd = -1;
                    --open;
                }
            }
        }
    }
    // A stream still open means that the deadline passed; without the kill, waitpid could block
    // for good.
    if (open > 0) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gets 128 plus the signal's number, as a shell reports it: 137
    // for SIGKILL, which is 9.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class CliAddTest : public CollectTest {
protected:
    void SetUp() override {
        CollectTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(cli)) << cli << " is built with the tests' targets";
        std::filesystem::create_directories(runDir.file("options"));
        // The program is another process and does not see the Collector's settings, so it is told
        // the sandbox's item hosts through hosts.ini.
        ASSERT_TRUE(services::writeFileAtomically(runDir.file("options/hosts.ini"),
                                                  "[HOSTS]\r\nitemPageHost=" + sandbox->host("item") +
                                                      "\r\nmallItemPageHost=" + sandbox->host("detail") + "\r\n"));
    }
    ProcessResult add(const std::string& mode, const std::string& address, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{cli, "add", "--mode", mode, "--run-dir", runDir.path()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(address);
        // The run folder is also the working folder, so a relative --list path ends up in it.
        return runProcess(arguments, runDir.path());
    }
    std::string fileText(const std::string& path) {
        std::string text;
        services::readWholeFile(path, text);
        return text;
    }

    const std::string cli = QUILLOP_BINARY_DIR "/src/quillop-cli";
    TempDir runDir;
};

TEST_F(CliAddTest, AddsAShopToTheListFileAndPrintsTheLog) {
    const auto result = add("shop", "http://" + sandbox->host("shop2") + "/");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("quillop-cli: added 9 rows to " + runDir.file("list.txt") + "\n"), std::string::npos)
        << result.err;

    // The file is exactly what the list's own export writes.
    shell::ItemList list;
    // Reading the file back and exporting it again must give the same bytes. That checks the
    // format without fixing the row order, which depends on the threads.
    ASSERT_EQ(list.importListFile(runDir.file("list.txt")), shell::ListImportResult::Imported);
    expectPagesInAnyOrder(list.rows(), pagesOf(catalog, "shop2"));
    EXPECT_EQ(fileText(runDir.file("list.txt")), list.exportText());

    EXPECT_EQ(result.out.find('\r'), std::string::npos);
    const auto lines = splitLines(result.out, "\n");
    ASSERT_GE(lines.size(), 2u);
    // The program runs on the real clock, so just the ends of the lines are compared, without the
    // time stamp.
    EXPECT_TRUE(lines[0].ends_with("  共搜索到：9 个商品")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  宝贝页码从第 1 页到第  3  页下载，总页码数是 3 页！")) << lines[1];
    EXPECT_TRUE(lines.back().ends_with("  宝贝下载完成 【共提取了：  9  个宝贝】")) << lines.back();
}

TEST_F(CliAddTest, AppendsToAnExistingListFileGivenRelatively) {
    const std::string earlier = g("旧宝贝||1||2.00||http://example.localhost/item.htm?id=1\r\n");
    ASSERT_TRUE(services::writeFileAtomically(runDir.file("mine.txt"), earlier));
    const auto result =
        add("list", "http://" + sandbox->host("shop3") + "/category-301001.htm", {"--list", "mine.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.err;

    shell::ItemList list;
    ASSERT_EQ(list.importListFile(runDir.file("mine.txt")), shell::ListImportResult::Imported);
    ASSERT_FALSE(list.rows().empty());
    EXPECT_EQ(list.rows().front(), (ItemListRow{g("旧宝贝"), "2.00", "http://example.localhost/item.htm?id=1", "1"}));
    auto added = list.rows();
    added.erase(added.begin());
    expectPagesInAnyOrder(added, pagesOf(catalog, "shop3", "301001"));
    EXPECT_FALSE(std::filesystem::exists(runDir.file("list.txt")));
}

TEST_F(CliAddTest, ExitsWithOneWhenNothingWasAdded) {
    // Exit code 1 reports that no row was added, not that writing failed: in the second half of
    // the test list.txt is written back with its old row and the code is still 1.
    const auto result = add("shop", "http://" + sandbox->host("shop6") + "/");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.ends_with("  该分类未识别到宝贝！\n")) << result.out;
    EXPECT_NE(result.err.find("quillop-cli: added no rows; no list file was written\n"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(runDir.file("list.txt"))) << "no list, no file";

    // An existing list is still written back whole.
    const std::string earlier = g("旧宝贝||1||2.00||http://example.localhost/item.htm?id=1\r\n");
    ASSERT_TRUE(services::writeFileAtomically(runDir.file("list.txt"), earlier));
    const auto again = add("item", "http://" + sandbox->host("item") + "/item.htm?id=1");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("quillop-cli: added 0 rows to " + runDir.file("list.txt") + "\n"), std::string::npos)
        << again.err;
    EXPECT_EQ(fileText(runDir.file("list.txt")), earlier);
}

TEST_F(CliAddTest, AddsOneItemPage) {
    const auto& item = catalog.front();
    const auto result = add("item", item.address);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // A row is name, id, price and address, parted by ||. An item page gives no price, so four
    // bars stand between id and address.
    EXPECT_EQ(fileText(runDir.file("list.txt")),
              g(item.title + "-淘宝网||" + item.id + "||||" + item.address + "\r\n"));
}

TEST_F(CliAddTest, WrongUsageExitsWithTwo) {
    // The four cases are an unknown mode, a missing address, an option that add does not take, and
    // a run folder that does not exist.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {cli, "add", "--mode", "shops", "http://x/"},
             {cli, "add", "--mode", "shop"},
             {cli, "add", "--mode", "shop", "--save", "x.csv", "http://x/"},
             {cli, "add", "--mode", "shop", "--run-dir", runDir.file("missing"), "http://x/"}}) {
        const auto result = runProcess(arguments, runDir.path());
        EXPECT_EQ(result.exitCode, 2) << arguments[3];
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage"), std::string::npos) << result.err;
    }
    EXPECT_EQ(sandbox->requestLog(), "");
}

} // namespace
} // namespace quillop::testing

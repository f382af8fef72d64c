/*
 * Starts the sandbox server as a child process and checks over loopback that it answers like the
 * platform's gateway, shop pages, picture hosts and the vendor's site. The fixture reads the
 * sandbox's catalog from its control host, and the tests compare XML answers, GBK pages and the
 * request log with those rows. Requests are signed over raw values and only then escaped for the
 * wire, so the order of signing, escaping and sending matters throughout. Suites built on the
 * fixture share its static sandbox, one process per suite; tests that need other options start
 * sandboxes of their own.
 */
#include "copy/item_request.h"
#include "services/http_client.h"
#include "services/md5.h"
#include "services/text.h"
#include "support/gbk.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>

// Has to stand before pcre2.h, which needs it to map the plain pcre2_ names to one library width.
// With 8, patterns and subjects are sequences of bytes, as std::string holds them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <memory>
#include <pcre2.h>
#include <sstream>
#include <thread>

namespace quillop::testing {
namespace {

// The keys the sandbox knows when it is given no credentials of its own. Their order counts: the
// credentials list is checked against the first and third by position.
const shell::AppCredential demoKey1{"21783645", "5f07af43a37abcfc82134b5cb3b83004"};
const shell::AppCredential demoKey2{"21783646", "9d07dcf121d0bb9b6521452aa019ca12"};
const shell::AppCredential demoKey3{"21783647", "0a46fc85654be9ab03e7805a8788162e"};
// A fixed time makes requests repeatable, so two answers can be compared byte for byte. The
// gateway accepts it however long past it is, and its blank makes every request depend on the
// escaping in wire().
const std::string stamp = "2013-07-09 08:05:03";

// The fields stand in the order of the catalog's tab-separated columns, which readCatalog() relies
// on; the sandbox's answers are checked against these values.
struct CatalogRow {
    std::string id, shop, category, price;
    int skus = 0, mainPictures = 0, propertyPictures = 0, descriptionPictures = 0;
    std::string address, title;
};

// Needs a running sandbox. The columns are read strictly by position, so a column added or moved
// on the control host has to be followed here.
std::vector<CatalogRow> readCatalog(const SandboxProcess& sandbox) {
    std::istringstream lines(loopbackRequest(sandbox.url("control", "/catalog")).body);
    std::vector<CatalogRow> rows;
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        CatalogRow row;
        std::string skus, mains, props, descs;
        std::getline(fields, row.id, '\t');
        std::getline(fields, row.shop, '\t');
        std::getline(fields, row.category, '\t');
        std::getline(fields, row.price, '\t');
        std::getline(fields, skus, '\t');
        std::getline(fields, mains, '\t');
        std::getline(fields, props, '\t');
        std::getline(fields, descs, '\t');
        std::getline(fields, row.address, '\t');
        std::getline(fields, row.title, '\t');
        // A missing or non-numeric count makes std::stoi throw, so a changed catalog format shows
        // up at once and not as rows full of zeros.
        row.skus = std::stoi(skus);
        row.mainPictures = std::stoi(mains);
        row.propertyPictures = std::stoi(props);
        row.descriptionPictures = std::stoi(descs);
        rows.push_back(row);
    }
    return rows;
}

// The leaf elements of an XML document as ("a/b/c", raw text) in document order; entities are left as they
// stand. Enough to check element names and nesting.
std::vector<std::pair<std::string, std::string>> xmlLeaves(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> leaves;
    // An element still waiting for its end tag. Once a child has been seen inside it, it is no
    // longer a leaf and its text is dropped.
    struct Open {
        std::string name;
        bool hasChild = false;
    };
    std::vector<Open> open;
    std::size_t textStart = 0;
    // For "<a><b>1</b><c/></a>": "<b>" marks a as a parent and sets textStart to 6, "</b>" at 7
    // yields ("a/b", "1"), "<c/>" yields nothing, and "</a>" yields nothing because a has
    // children.
    for (std::size_t lt = xml.find('<'); lt != std::string::npos; lt = xml.find('<', lt + 1)) {
        const std::size_t gt = xml.find('>', lt);
        // A tag cut off at the end of the document stops the scan; the leaves found so far are
        // still returned.
        if (gt == std::string::npos) {
            break;
        }
        const std::string tag = xml.substr(lt + 1, gt - lt - 1);
        // The XML declaration neither opens nor closes an element; only textStart moves past it.
        if (tag.starts_with("?")) {
        } else if (tag.starts_with("/")) {
            // The name in the end tag is not compared with the open element: the innermost one is
            // taken to be closed. A stray end tag with nothing open is ignored.
            if (!open.empty() && !open.back().hasChild) {
                std::string path;
                for (const auto& o : open) {
                    path += (path.empty() ? "" : "/") + o.name;
                }
                leaves.emplace_back(path, xml.substr(textStart, lt - textStart));
            }
            if (!open.empty()) {
                open.pop_back();
            }
        } else {
            // Done for self-closing tags too: they make their parent a non-leaf although they are
            // not pushed and never become leaves themselves.
            if (!open.empty()) {
                open.back().hasChild = true;
            }
            if (!tag.ends_with("/")) {
                // Attributes are cut off at the first blank, so "sku id=5" is stored as "sku".
                // Without a blank, find() gives npos and substr() keeps the whole tag.
                open.push_back({tag.substr(0, tag.find(' ')), false});
            }
        }
        textStart = gt + 1;
    }
    return leaves;
}

// The path must be equal from the root down, so "item/title" does not find
// "item_get_response/item/title". Texts keep document order, and their number is how the tests
// count repeated elements.
std::vector<std::string> leafTexts(const std::vector<std::pair<std::string, std::string>>& leaves,
                                   const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& [p, text] : leaves) {
        if (p == path) {
            texts.push_back(text);
        }
    }
    return texts;
}

// A missing element and an empty one both give an empty string. Where a test has to show that an
// element is absent, it asks leafTexts() instead.
std::string firstLeaf(const std::vector<std::pair<std::string, std::string>>& leaves, const std::string& path) {
    auto texts = leafTexts(leaves, path);
    return texts.empty() ? std::string() : texts.front();
}

// Every match of `pattern` in `subject`, each as its groups (0 the whole match).
std::vector<std::vector<std::string>> allMatches(const std::string& pattern, const std::string& subject) {
    std::vector<std::vector<std::string>> matches;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // No options are set, so "." does not match a line break; patterns that span lines spell out
    // "\n". The lengths are passed along, so zero bytes in the text do not end it.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
    // A pattern that does not compile is reported as a test failure here, since the empty result
    // alone could satisfy a test that expects no match.
    if (!code) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return matches;
    }
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    PCRE2_SIZE start = 0;
    while (start <= subject.size()) {
        const int groups =
            pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data, nullptr);
        // A negative result means no match or an error, and both end the search. A positive one is
        // the number of groups to read, the whole match included.
        if (groups <= 0) {
            break;
        }
        const PCRE2_SIZE* at = pcre2_get_ovector_pointer(data);
        std::vector<std::string> match;
        // Group g runs from at[2g] up to, but not including, at[2g + 1]: offsets 5 and 8 give the
        // three bytes from 5.
        for (int g = 0; g < groups; ++g) {
            match.push_back(subject.substr(at[2 * g], at[2 * g + 1] - at[2 * g]));
        }
        matches.push_back(std::move(match));
        // An empty match would be found again at the same place for ever, so the search then moves
        // on by one byte. The loop condition allows start to equal the size, which lets an empty
        // match at the very end count.
        start = at[1] > at[0] ? at[1] : at[1] + 1;
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return matches;
}

// What goes on the wire: the blanks of the time stamp and the field list escaped.
std::string wire(std::string_view text, std::string_view blank = "%20") {
    // Only blanks are replaced, so any other reserved byte has to be escaped already. It must run
    // after signing, because the signature covers the raw blanks.
    return services::replaceAll(text, " ", blank);
}

// googletest calls the suite functions for each suite derived from this class as well, one suite
// after another, so the static members are filled anew each time and never serve two suites at
// once.
class SandboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox = std::make_unique<SandboxProcess>();
        // The catalog can only be asked for if the start succeeded. A failed start is left for
        // SetUp() to report with the sandbox's own error text.
        if (sandbox->running()) {
            catalog = readCatalog(*sandbox);
        }
    }
    static void TearDownTestSuite() {
        if (sandbox) {
            // The exit code is read before the object is dropped, so a crash during the suite or
            // on shutdown fails it even if each test passed.
            EXPECT_EQ(sandbox->stop(), 0) << "the sandbox should end cleanly on SIGTERM";
        }
        sandbox.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(sandbox->running()) << sandbox->error();
        ASSERT_FALSE(catalog.empty());
        // Tests look for lines in the log or compare it as a whole, so each one starts without the
        // requests of the tests before it.
        ASSERT_TRUE(sandbox->resetRequestLog());
    }

    // Returns the first matching row, in catalog order. The parameter is a plain function pointer,
    // so a lambda passed here cannot capture anything.
    static const CatalogRow& itemWith(bool (*wanted)(const CatalogRow&)) {
        for (const auto& row : catalog) {
            if (wanted(row)) {
                return row;
            }
        }
        // Recorded as a failure, yet a row is still returned because the caller needs a valid
        // reference; SetUp() has made sure the catalog is not empty.
        ADD_FAILURE() << "no such item in the catalog";
        return catalog.front();
    }

    // The request is signed with the raw time stamp and field list, and wire() escapes their
    // blanks afterwards. Doing it the other way round would sign different text from what the
    // gateway checks.
    static LoopbackAnswer askGateway(const std::string& itemId, const shell::AppCredential& credential) {
        return loopbackRequest(wire(copy::buildItemRequestUrl(itemId, credential, sandbox->host("gw"), stamp)));
    }

    static std::unique_ptr<SandboxProcess> sandbox;
    static std::vector<CatalogRow> catalog;
};

std::unique_ptr<SandboxProcess> SandboxTest::sandbox;
std::vector<CatalogRow> SandboxTest::catalog;

TEST_F(SandboxTest, ServesTheCredentialsListOnBothPaths) {
    auto doubled = loopbackRequest(sandbox->url("vendor", "/qzmv_api//app2.xml"));
    auto single = loopbackRequest(sandbox->url("vendor", "/qzmv_api/app2.xml"));
    ASSERT_EQ(doubled.status, 200);
    EXPECT_EQ(single.body, doubled.body);
    std::vector<shell::AppCredential> found;
    // Group 1 is the key and group 2 the secret. The pattern fixes the order of the attributes and
    // the blank before "/>", so the layout of the list is checked along with its values.
    for (const auto& m : allMatches("<app appkey=\"([^\"]*)\" appsecret=\"([^\"]*)\" />", doubled.body)) {
        found.push_back({m[1], m[2]});
    }
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].appKey, demoKey1.appKey);
    EXPECT_EQ(found[0].appSecret, demoKey1.appSecret);
    EXPECT_EQ(found[2].appKey, demoKey3.appKey);
}

TEST_F(SandboxTest, AnswersOurSignedRequestWithTheItem) {
    // An item with several SKUs and some property pictures makes the counts below mean something:
    // with none, a missing element would pass as a count of zero.
    const auto& item = itemWith([](const CatalogRow& r) { return r.skus > 1 && r.propertyPictures > 0; });
    auto answer = askGateway(item.id, demoKey1);
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.contentType.find("UTF-8"), std::string::npos) << answer.contentType;
    const auto leaves = xmlLeaves(answer.body);
    ASSERT_EQ(firstLeaf(leaves, "item_get_response/item/title"), item.title) << answer.body.substr(0, 400);
    EXPECT_EQ(firstLeaf(leaves, "item_get_response/item/price"), item.price);
    EXPECT_FALSE(firstLeaf(leaves, "item_get_response/item/cid").empty());
    EXPECT_FALSE(firstLeaf(leaves, "item_get_response/item/location/state").empty());
    EXPECT_FALSE(firstLeaf(leaves, "item_get_response/item/location/city").empty());
    EXPECT_EQ(leafTexts(leaves, "item_get_response/item/item_imgs/item_img/url").size(),
              static_cast<std::size_t>(item.mainPictures));
    EXPECT_EQ(leafTexts(leaves, "item_get_response/item/prop_imgs/prop_img/url").size(),
              static_cast<std::size_t>(item.propertyPictures));
    EXPECT_EQ(leafTexts(leaves, "item_get_response/item/prop_imgs/prop_img/properties").size(),
              static_cast<std::size_t>(item.propertyPictures));
    // Each field is counted by itself, so an SKU that lacks just one of the four is noticed and
    // named in the failure.
    for (const char* field : {"price", "quantity", "outer_id", "properties"}) {
        EXPECT_EQ(leafTexts(leaves, std::string("item_get_response/item/skus/sku/") + field).size(),
                  static_cast<std::size_t>(item.skus))
            << field;
    }
    // The description is HTML escaped inside the XML. Had its tags been raw, desc would have child
    // elements and no longer be a leaf, and this would be an empty string.
    const std::string desc = firstLeaf(leaves, "item_get_response/item/desc");
    EXPECT_NE(desc.find("&lt;img align=&quot;absmiddle&quot; src=&quot;http://"), std::string::npos) << desc;
    EXPECT_EQ(desc.find('<'), std::string::npos);
    EXPECT_TRUE(leafTexts(leaves, "item_get_response/item/msg").empty());

    // A "+" stands for a blank as well as "%20" does.
    auto plusForm =
        loopbackRequest(wire(copy::buildItemRequestUrl(item.id, demoKey1, sandbox->host("gw"), stamp), "+"));
    EXPECT_EQ(plusForm.body, answer.body);
    // The log gives host, method and target separated by tabs, with the target as it was sent. The
    // first parameter is app_key because the parameters go out sorted by name.
    EXPECT_NE(sandbox->requestLog().find("gw\tGET\t/router/rest?app_key=21783645&"), std::string::npos);
}

TEST_F(SandboxTest, AnswersTheItemWithTheCurrentTime) {
    const auto& item = catalog.front();
    // No time stamp is passed, so the client makes its own. A stamp of the wrong form would be
    // answered with error 31 instead of the item, as the MalformedTimestamp case shows.
    auto answer = loopbackRequest(wire(copy::buildItemRequestUrl(item.id, demoKey2, sandbox->host("gw"))));
    EXPECT_EQ(firstLeaf(xmlLeaves(answer.body), "item_get_response/item/title"), item.title);
}

// One change to an otherwise right request. Whether the request is signed before or after the
// change decides if the gateway sees a wrong signature or gets as far as the fault itself.
struct Tampering {
    const char* name;
    const char* parameter;
    std::string value; // empty: the parameter is left out
    bool signedAfter;  // false: changed after the request was signed
    int code;
};

class GatewayRefusalTest : public SandboxTest, public ::testing::WithParamInterface<Tampering> {};

TEST_P(GatewayRefusalTest, AnswersWithAnErrorDocument) {
    const auto& t = GetParam();
    const std::string itemId = catalog.front().id;
    // Spelled out here instead of using buildItemRequestUrl(), so that one parameter can be
    // changed or dropped on either side of the signing.
    std::vector<copy::RequestParameter> parameters{{"app_key", demoKey1.appKey},
                                                   {"fields", std::string(copy::itemFieldList)},
                                                   {"format", "xml"},
                                                   {"method", "taobao.item.get"},
                                                   {"num_iid", itemId},
                                                   {"sign_method", "md5"},
                                                   {"timestamp", stamp},
                                                   {"v", "2.0"}};
    std::string sign = copy::signParameters(parameters, demoKey1.appSecret);
    auto target = std::find_if(parameters.begin(), parameters.end(),
                               [&](const copy::RequestParameter& p) { return p.name == t.parameter; });
    // Stops a case whose parameter name is not in the list, before the iterator is used.
    ASSERT_NE(target, parameters.end());
    if (t.value.empty()) {
        parameters.erase(target);
    } else {
        target->value = t.value;
    }
    // Signing again lets the request pass the signature check. Item 123 then gets 15 for an
    // unknown item; with the old signature it would get 25, as the changed item id in the first
    // case does.
    if (t.signedAfter) {
        sign = copy::signParameters(parameters, demoKey1.appSecret);
    }
    std::string url = "http://" + sandbox->host("gw") + "/router/rest?";
    for (const auto& p : parameters) {
        url += p.name + "=" + wire(p.value) + "&";
    }
    auto answer = loopbackRequest(url + "sign=" + sign);
    // The gateway reports its errors with HTTP status 200; only the document tells a refusal from
    // an answer.
    ASSERT_EQ(answer.status, 200);
    const auto leaves = xmlLeaves(answer.body);
    EXPECT_EQ(firstLeaf(leaves, "error_response/code"), std::to_string(t.code)) << answer.body;
    EXPECT_FALSE(firstLeaf(leaves, "error_response/msg").empty());
    EXPECT_TRUE(leafTexts(leaves, "item_get_response/item/title").empty());
}

// The changed key 21783646 is a known one with another secret, so its case ends in 25, while
// 99999999 gets 29 although it is signed with the first key's secret: an unknown key is reported
// before the signature matters. The field list loses its last character in the final case, and the
// gateway then answers 41 even though the signature fits. The names become parts of test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Tampered, GatewayRefusalTest,
    ::testing::Values(Tampering{"ItemIdChangedAfterSigning", "num_iid", "520000000001", false, 25},
                      Tampering{"TimestampChangedAfterSigning", "timestamp", "2013-07-09 08:05:04", false, 25},
                      Tampering{"KeyChangedAfterSigning", "app_key", "21783646", false, 25},
                      Tampering{"UnknownKey", "app_key", "99999999", true, 29},
                      Tampering{"MissingItem", "num_iid", "123", true, 15},
                      Tampering{"NoItemId", "num_iid", "", true, 40},
                      Tampering{"OtherMethod", "method", "taobao.item.seller.get", true, 22},
                      Tampering{"JsonFormat", "format", "json", true, 23},
                      Tampering{"OldVersion", "v", "1.0", true, 33},
                      Tampering{"HmacSigning", "sign_method", "hmac", true, 41},
                      Tampering{"MalformedTimestamp", "timestamp", "2013-7-9 8:05:03", true, 31},
                      Tampering{"ImpossibleDate", "timestamp", "2013-02-30 08:05:03", true, 31},
                      Tampering{"NoTimestamp", "timestamp", "", true, 30},
                      Tampering{"FieldsWithoutFinalBlank", "fields",
                                std::string(copy::itemFieldList.substr(0, copy::itemFieldList.size() - 1)), true, 41}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return info.param.name; });

TEST_F(SandboxTest, InjectedFailuresFollowTheKey) {
    const std::string itemId = catalog.front().id;
    // "isv" makes calls with the second key fail with code 11 until it is turned off, which is why
    // the code is asked for twice. The "2" below allows the third key two calls in a second. The
    // first key has no failure set and shows that the others do not spill over.
    ASSERT_TRUE(sandbox->setFailure(demoKey2.appKey, "isv"));
    ASSERT_TRUE(sandbox->setFailure(demoKey3.appKey, "2"));
    auto codeOf = [&](const shell::AppCredential& key) {
        return firstLeaf(xmlLeaves(askGateway(itemId, key).body), "error_response/code");
    };
    EXPECT_EQ(codeOf(demoKey1), "");
    EXPECT_EQ(codeOf(demoKey2), "11");
    EXPECT_EQ(codeOf(demoKey2), "11");

    // Three calls within one second of the clock: the third is over the limit of two. A loaded machine may
    // spread the three over two seconds, so a few tries are allowed; a limit that never bites fails them all.
    const std::vector<std::string> expected{"", "", "7"};
    std::vector<std::string> limited;
    for (int attempt = 0; attempt < 5 && limited != expected; ++attempt) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // Sleeps until 20 ms past the next full second, so the three calls have nearly a whole
        // second to fit in. At 0.700 s into a second the wait is 300 + 20 = 320 ms.
        std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                                    std::chrono::milliseconds(20));
        // The elements of a braced list are evaluated from left to right, so the answers stand in
        // the order of the calls and the refused one is last.
        limited = {codeOf(demoKey3), codeOf(demoKey3), codeOf(demoKey3)};
    }
    EXPECT_EQ(limited, expected);

    ASSERT_TRUE(sandbox->setFailure(demoKey2.appKey, "off"));
    EXPECT_EQ(codeOf(demoKey2), "");
    // "always" is the platform's call limit, as a busy platform answers.
    ASSERT_TRUE(sandbox->setFailure(demoKey2.appKey, "always"));
    const auto limited2 = xmlLeaves(askGateway(itemId, demoKey2).body);
    EXPECT_EQ(firstLeaf(limited2, "error_response/code"), "7");
    EXPECT_EQ(firstLeaf(limited2, "error_response/msg"), "App Call Limited");
    EXPECT_TRUE(firstLeaf(limited2, "error_response/sub_code").starts_with("accesscontrol."));
    // The sandbox is shared by the whole suite, so the failures are turned off again for the tests
    // that follow.
    ASSERT_TRUE(sandbox->setFailure(demoKey2.appKey, "off"));
    ASSERT_TRUE(sandbox->setFailure(demoKey3.appKey, "off"));
    EXPECT_FALSE(sandbox->setFailure(demoKey3.appKey, "sometimes"));

    const std::string log = sandbox->requestLog();
    // A log line ends in status, key and result. The line break in the searched text makes sure
    // that nothing follows the result.
    EXPECT_NE(log.find("\t200\t21783646\terror 11\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t200\t21783647\terror 7\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t200\t21783645\tok\n"), std::string::npos) << log;
}

// Faults in the call's own parameters carry the platform's "isv." sub-codes, which end an item in the client.
TEST_F(SandboxTest, ParameterFaultsCarryIsvSubCodes) {
    struct Case {
        const char* name;
        std::string itemId;
        std::string code;
        std::string subCode;
    };
    const Case cases[] = {
        {"unknownItem", "123", "15", "isv.item-not-exist"},
        {"noItemId", "", "40", "isv.missing-parameter:num_iid"},
        {"malformedItemId", "12a", "41", "isv.invalid-parameter:num_iid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // askGateway() signs each id as it is given, so the signature is right and the gateway
        // answers about the parameter. The id 123 is well formed but unknown and gets 15; 12a is
        // not a number and gets 41.
        const auto leaves = xmlLeaves(askGateway(c.itemId, demoKey1).body);
        EXPECT_EQ(firstLeaf(leaves, "error_response/code"), c.code);
        EXPECT_TRUE(firstLeaf(leaves, "error_response/sub_code").starts_with(c.subCode))
            << firstLeaf(leaves, "error_response/sub_code");
        EXPECT_FALSE(firstLeaf(leaves, "error_response/sub_msg").empty());
    }
}

// Bytes the gateway would split or decode reach it escaped, and the signature over the raw value still holds:
// the answer is about the id, not the signature.
TEST_F(SandboxTest, ItemIdsWithReservedBytesArriveWhole) {
    for (const auto& [itemId, onTheWire] : std::vector<std::pair<std::string, std::string>>{
             {"12#34", "num_iid=12%2334&"}, {"1&2+3%4", "num_iid=1%262%2B3%254&"}}) {
        SCOPED_TRACE(itemId);
        // Cleared for each id, so a line from the first cannot satisfy the check for the second.
        ASSERT_TRUE(sandbox->resetRequestLog());
        const auto leaves = xmlLeaves(askGateway(itemId, demoKey1).body);
        // 41 is the answer to a malformed id. A signature made over the escaped text would have
        // been answered with 25.
        EXPECT_EQ(firstLeaf(leaves, "error_response/code"), "41");
        const std::string log = sandbox->requestLog();
        EXPECT_NE(log.find(onTheWire), std::string::npos) << log;
        // An unescaped "#" would start a URL fragment and cut off everything after it, the
        // signature included. Finding it in the log shows that the whole query arrived.
        EXPECT_NE(log.find("&sign="), std::string::npos) << log;
    }
}

// The gateway checks signatures by the platform's rule with code of its own: a client that signed by any
// other rule is refused.
TEST_F(SandboxTest, RefusesSignaturesMadeByAWrongRule) {
    const std::string itemId = catalog.front().id;
    const std::vector<std::pair<std::string, std::string>> sorted{{"app_key", demoKey1.appKey},
                                                                  {"fields", std::string(copy::itemFieldList)},
                                                                  {"format", "xml"},
                                                                  {"method", "taobao.item.get"},
                                                                  {"num_iid", itemId},
                                                                  {"sign_method", "md5"},
                                                                  {"timestamp", stamp},
                                                                  {"v", "2.0"}};
    // Names and values are joined without any separator, so the text begins
    // "app_key21783645fields". The values are raw, with their blanks unescaped.
    auto concatenated = [](const std::vector<std::pair<std::string, std::string>>& parameters) {
        std::string bytes;
        for (const auto& [name, value] : parameters) {
            bytes += name + value;
        }
        return bytes;
    };
    auto unsorted = sorted;
    // Swaps app_key and num_iid in the signed text only. The URLs below are built from the sorted
    // list, so each case differs from the right request in its signature alone.
    std::swap(unsorted[0], unsorted[4]);
    const std::string secret = demoKey1.appSecret;
    struct Case {
        const char* name;
        std::string sign;
        std::string code;
    };
    // The rule is the upper-case hex MD5 of the secret, the sorted parameters and the secret
    // again. The last case has the right digest in lower case and is still refused, so clients
    // must keep the case.
    const Case cases[] = {
        {"rightRule", services::md5UpperHex(secret + concatenated(sorted) + secret), ""},
        {"withoutTrailingSecret", services::md5UpperHex(secret + concatenated(sorted)), "25"},
        {"unsortedNames", services::md5UpperHex(secret + concatenated(unsorted) + secret), "25"},
        {"lowerCaseHex", services::md5LowerHex(secret + concatenated(sorted) + secret), "25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = "http://" + sandbox->host("gw") + "/router/rest?";
        for (const auto& [name, value] : sorted) {
            url += name + "=" + wire(value) + "&";
        }
        const auto leaves = xmlLeaves(loopbackRequest(url + "sign=" + c.sign).body);
        EXPECT_EQ(firstLeaf(leaves, "error_response/code"), c.code);
        // An empty code alone would also come from an answer that is no XML at all, so the right
        // rule has to bring the item's title as well.
        if (c.code.empty()) {
            EXPECT_EQ(firstLeaf(leaves, "item_get_response/item/title"), catalog.front().title);
        }
    }
}

TEST_F(SandboxTest, TellsHostsApartByName) {
    const auto& item = catalog.front();
    auto page = loopbackRequest(sandbox->url("item", "/item.htm?id=" + item.id));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("itemId:\"" + item.id + "\","), std::string::npos);
    EXPECT_NE(page.body.find(g("<title>" + item.title + "-淘宝网</title>")), std::string::npos);
    // The same item and path on another host give a page with the mall's title, so the host name
    // decides which kind of page is made. The expected title goes through g() because the page
    // body is in GBK.
    auto mall = loopbackRequest(sandbox->url("detail", "/item.htm?id=" + item.id));
    EXPECT_NE(mall.body.find(g("<title>" + item.title + "-tmall.com天猫</title>")), std::string::npos);

    // An unknown item, a known item asked of a shop host, the vendor's path on the gateway, an
    // unknown host and an unknown shop are all plain 404 answers; no host falls back on another.
    EXPECT_EQ(loopbackRequest(sandbox->url("item", "/item.htm?id=1")).status, 404);
    EXPECT_EQ(loopbackRequest(sandbox->url("shop1", "/item.htm?id=" + item.id)).status, 404);
    EXPECT_EQ(loopbackRequest(sandbox->url("gw", "/qzmv_api/app2.xml")).status, 404);
    EXPECT_EQ(loopbackRequest(sandbox->url("nosuch", "/")).status, 404);
    EXPECT_EQ(loopbackRequest(sandbox->url("shop99", "/search.htm?search=y")).status, 404);
    for (const char* page : {"/news.htm", "/help.htm"}) {
        auto vendorPage = loopbackRequest(sandbox->url("vendor", page));
        EXPECT_EQ(vendorPage.status, 200) << page;
        EXPECT_NE(vendorPage.contentType.find("GBK"), std::string::npos) << page;
    }

    const std::string log = sandbox->requestLog();
    EXPECT_NE(log.find("item\tGET\t/item.htm?id=" + item.id + "\t200\t"), std::string::npos) << log;
    EXPECT_NE(log.find("detail\tGET\t/item.htm?id=" + item.id + "\t200\t"), std::string::npos) << log;
    EXPECT_NE(log.find("shop1\tGET\t/item.htm?id=" + item.id + "\t404\t"), std::string::npos) << log;
    EXPECT_EQ(log.find("control"), std::string::npos) << "the control host's own requests stay out of the log";
}

// How the item list of one shop design is read. The group numbers tell which capture of
// itemPattern holds the name and which the id, since the designs put them in different orders.
struct ListLayout {
    const char* name;
    const char* shop;
    const char* itemPattern;
    const char* pricePattern;
    int nameGroup;
    int idGroup; // 0: the id stands in the item link (group 1) between "id=" and "&"
};

// The link and the name stand on separate lines here, and the pattern spells out the line breaks
// because "." does not cross them. The id has no group of its own and is cut from the link.
const ListLayout plainLayout{"Plain",
                             "shop1",
                             "<a target=\"_blank\" href=\"(.*?)\" class=\"permalink\" style=\"\">\n(.*?)\n\\s*</a>",
                             "&yen;</s><strong>(.*?)</strong>\n",
                             2,
                             0};
const ListLayout designedLayout{"DesignedShop",
                                "shop2",
                                "<a class=\"item-name\" href=\".*?id=(.*?)\" target=\"_blank\">(.*?)</a>",
                                "<span class=\"c-price\">(.*?)</span>",
                                2,
                                1};
// The name comes from the title attribute, before the link, so name and id are groups 1 and 2, the
// reverse of the designed shop. Two blanks before href are part of the pattern.
const ListLayout streetLayout{"ShopStreet",
                              "shop3",
                              "<a title=\"(.*?)\"  href=\".*?id=(.*?)\" target=\"_blank\">",
                              "<strong>(.*?) 元</strong>",
                              1,
                              2};

class ListPageTest : public SandboxTest, public ::testing::WithParamInterface<ListLayout> {};

TEST_P(ListPageTest, ListsTheShopsFirstPageInItsLayout) {
    const auto& layout = GetParam();
    auto answer = loopbackRequest(sandbox->url(layout.shop, "/search.htm?search=y"));
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.contentType.find("GBK"), std::string::npos);
    // The patterns and the expected texts are UTF-8, so the page is converted first. Converting it
    // back must give the same bytes, which shows that nothing in it was lost or was not GBK.
    const std::string page = u(answer.body);
    ASSERT_EQ(g(page), answer.body) << "the page is GBK";

    // All items of the shop in catalog order. Their number is the total shown on the page, while
    // the page itself lists just the first four of them, in this order.
    std::vector<const CatalogRow*> expected;
    for (const auto& row : catalog) {
        if (row.shop == layout.shop) {
            expected.push_back(&row);
        }
    }
    EXPECT_NE(page.find("共搜索到<span> " + std::to_string(expected.size()) + " </span>个符合条件的商品。"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"page-info\">1/3</span>"), std::string::npos);

    const auto found = allMatches(layout.itemPattern, page);
    const auto priced = allMatches(layout.pricePattern, page);
    ASSERT_EQ(found.size(), 4u);
    ASSERT_EQ(priced.size(), 4u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::string id = found[i][static_cast<std::size_t>(layout.idGroup)];
        if (layout.idGroup == 0) {
            const std::string& link = found[i][1];
            // Steps over the three characters of "id=" and reads up to the next "&": a link ending
            // in "?id=520&x=1" gives "520".
            const auto start = link.find("id=") + 3;
            id = link.substr(start, link.find('&', start) - start);
        }
        EXPECT_EQ(id, expected[i]->id);
        EXPECT_EQ(found[i][static_cast<std::size_t>(layout.nameGroup)], expected[i]->title);
        EXPECT_EQ(priced[i][1], expected[i]->price);
    }
    // Layouts are tried in a fixed order; an earlier layout's item pattern must not find anything here.
    for (const ListLayout* earlier : {&plainLayout, &designedLayout}) {
        // Stops at the layout under test, so the plain shop is compared with nothing, the designed
        // shop with the plain pattern, and the shop street with both earlier ones.
        if (earlier->shop == std::string(layout.shop)) {
            break;
        }
        EXPECT_TRUE(allMatches(earlier->itemPattern, page).empty()) << earlier->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ListPageTest, ::testing::Values(plainLayout, designedLayout, streetLayout),
                         [](const ::testing::TestParamInfo<ListLayout>& info) { return info.param.name; });

TEST_F(SandboxTest, PagesAndCategoriesFollowTheShopsShape) {
    // First category of shop 1: three items, one page, by scid, catId or category address alike.
    const std::string category = itemWith([](const CatalogRow& r) { return r.shop == "shop1"; }).category;
    auto byScid = loopbackRequest(sandbox->url("shop1", "/search.htm?&search=y&scid=" + category +
                                                            "&viewType=grid&orderType=_hotsell&pageNum=1"));
    auto byCatId = loopbackRequest(sandbox->url("shop1", "/search.htm?&search=y&catId=" + category +
                                                             "&viewType=grid&orderType=_hotsell&pageNum=1"));
    auto byAddress = loopbackRequest(sandbox->url("shop1", "/category-" + category + ".htm"));
    EXPECT_NE(byScid.body.find("<span class=\"page-info\">1/1</span>"), std::string::npos);
    EXPECT_NE(byScid.body.find(g("共搜索到<span> 3 </span>")), std::string::npos);
    EXPECT_EQ(byCatId.body, byScid.body);
    EXPECT_EQ(byAddress.body, byScid.body);
    auto third = loopbackRequest(sandbox->url("shop1", "/search.htm?&pageNum=3"));
    EXPECT_NE(third.body.find("<span class=\"page-info\">3/3</span>"), std::string::npos);

    // Converted to GBK once, because the large pages below are searched as raw bytes without being
    // decoded.
    const std::string next = g("下一页"), jump = g("到第");
    // Shop 4: a large page whose results stand between the first "next page" and the "go to page" after it.
    auto large = loopbackRequest(sandbox->url("shop4", "/search.htm?&pageNum=1")).body;
    EXPECT_GT(large.size(), 512000u);
    // The second search begins at the first "next page", so an earlier "go to page" does not
    // count. If "next page" is missing altogether, both positions are npos and the assertion below
    // stops the test.
    const auto start = large.find(next), end = large.find(jump, start);
    ASSERT_NE(end, std::string::npos);
    for (const auto& row : catalog) {
        if (row.shop == "shop4" && row.category == catalog[3].category) {
            const auto at = large.find("id=" + row.id + "&");
            EXPECT_TRUE(at > start && at < end) << row.id;
        }
    }
    EXPECT_LT(large.find("id=" + catalog.front().id + "&"), start) << "recommended items come before the list";
    // Shop 5: large, with no "go to page" after the first "next page".
    auto withoutJump = loopbackRequest(sandbox->url("shop5", "/search.htm?&pageNum=1")).body;
    EXPECT_GT(withoutJump.size(), 512000u);
    // Only the part after the first "next page" is searched, as for shop 4, where the same search
    // finds the end of the results.
    EXPECT_EQ(withoutJump.find(jump, withoutJump.find(next)), std::string::npos);
    // Shop 6: every item on one page and no page-info.
    auto single = loopbackRequest(sandbox->url("shop6", "/search.htm?search=y")).body;
    EXPECT_EQ(single.find("page-info"), std::string::npos);
    EXPECT_NE(single.find(g("共搜索到<span> 10 </span>")), std::string::npos);
}

struct PictureCase {
    const char* name;
    const char* host;
    std::string path;
    long status;
    std::string head; // first bytes; empty: no bytes at all
};

class PictureTest : public SandboxTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureTest, ServesTheKindItsPathNames) {
    const auto& c = GetParam();
    auto answer = loopbackRequest(sandbox->url(c.host, c.path));
    EXPECT_EQ(answer.status, c.status);
    // An empty head has to be handled apart: as a prefix it would match any body, while here the
    // answer must have no bytes at all.
    if (c.head.empty()) {
        EXPECT_TRUE(answer.body.empty());
    } else {
        EXPECT_EQ(answer.body.substr(0, c.head.size()), c.head);
    }
}

// The head of the avif case starts with zero bytes, so its length is given: 4 + 8 = 12, as a plain
// literal would end at the first zero. Its literal is split after \x1C because the "f" of "ftyp"
// would otherwise be read as another hex digit. Escaped Chinese paths are served in GBK and
// answered with 404 in UTF-8, so a client has to escape the GBK bytes.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureTest,
    ::testing::Values(PictureCase{"Jpeg", "img01.taobaocdn", "/bao/uploaded/i1/T1_1.jpg", 200, "\xFF\xD8\xFF"},
                      PictureCase{"Png", "img01.taobaocdn", "/bao/uploaded/i1/T1_2.png", 200, "\x89PNG\r\n\x1A\n"},
                      PictureCase{"Gif", "img01.taobaocdn", "/imgextra/i2/x.gif", 200, "GIF89a"},
                      PictureCase{"Bmp", "img01.taobaocdn", "/imgextra/i2/x.bmp", 200, "BM"},
                      PictureCase{"Unrecognised", "img01.taobaocdn", "/imgextra/i2/x.avif", 200,
                                  std::string("\0\0\0\x1C"
                                              "ftypavif",
                                              12)},
                      PictureCase{"EmptyAnswer", "img01.taobaocdn", "/empty/bao/uploaded/i1/T1_3.jpg", 200, ""},
                      PictureCase{"OutsidePictureSpace", "pic", "/photos/1.jpg", 200, "\xFF\xD8\xFF"},
                      PictureCase{"ChineseInGbk", "img01.taobaocdn",
                                  "/imgextra/%B1%A6%B1%B4%CF%EA%C7%E9/%CF%B8%BD%DA%CD%BC01.jpg", 200, "\xFF\xD8\xFF"},
                      PictureCase{"ChineseInUtf8", "img01.taobaocdn",
                                  "/imgextra/%E5%AE%9D%E8%B4%9D%E8%AF%A6%E6%83%85/%E7%BB%86%E8%8A%82%E5%9B%BE01.jpg",
                                  404, "<!DOCTYPE"},
                      PictureCase{"UnknownKind", "img01.taobaocdn", "/imgextra/x.txt", 404, "<!DOCTYPE"}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

TEST(SandboxCatalog, FollowsTheSeed) {
    // The three run at the same time, so sandboxes must not get in each other's way. Two share a
    // seed and the third differs in the seed alone.
    SandboxProcess first({"--seed", "7", "--items", "12"}), again({"--seed", "7", "--items", "12"}),
        other({"--seed", "8", "--items", "12"});
    ASSERT_TRUE(first.running() && again.running() && other.running()) << first.error() << again.error();
    auto titles = [](const SandboxProcess& s) {
        std::string text;
        for (const auto& row : readCatalog(s)) {
            text += row.id + " " + row.title + " " + row.price + "\n";
        }
        return text;
    };
    EXPECT_EQ(readCatalog(first).size(), 12u);
    EXPECT_EQ(titles(first), titles(again));
    EXPECT_NE(titles(first), titles(other));
}

TEST(SandboxOptions, CredentialsFileAndDocument) {
    TempDir dir;
    // A line holds a key and its secret, and a line starting with "#" is skipped. The second key
    // has no secret, and the list served below then leaves out its appsecret attribute altogether.
    std::ofstream(dir.file("keys.txt")) << "# sandbox keys\n31000001 s3cr3t\n31000002\n";
    std::ofstream(dir.file("wrapped.xml")) << "<r><wrap><a appkey=\"1\" appsecret=\"2\"/></wrap></r>";

    SandboxProcess fromFile({"--credentials", dir.file("keys.txt"), "--list-file", dir.file("list.txt")});
    ASSERT_TRUE(fromFile.running()) << fromFile.error();
    const std::string document = loopbackRequest(fromFile.url("vendor", "/qzmv_api//app2.xml")).body;
    EXPECT_NE(document.find("<app appkey=\"31000001\" appsecret=\"s3cr3t\" />"), std::string::npos) << document;
    EXPECT_NE(document.find("<app appkey=\"31000002\" />"), std::string::npos) << document;
    const std::string itemId = readCatalog(fromFile).front().id;
    auto good =
        loopbackRequest(wire(copy::buildItemRequestUrl(itemId, {"31000001", "s3cr3t"}, fromFile.host("gw"), stamp)));
    EXPECT_TRUE(firstLeaf(xmlLeaves(good.body), "error_response/code").empty()) << good.body;
    // A credentials file replaces the built-in keys and does not add to them, so the demo key is
    // now unknown and gets 29.
    auto demo = loopbackRequest(wire(copy::buildItemRequestUrl(itemId, demoKey1, fromFile.host("gw"), stamp)));
    EXPECT_EQ(firstLeaf(xmlLeaves(demo.body), "error_response/code"), "29");

    // Opened as binary so that the "\r\n" line ends are compared as they were written.
    std::ifstream listFile(dir.file("list.txt"), std::ios::binary);
    std::string list((std::istreambuf_iterator<char>(listFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(list, loopbackRequest(fromFile.url("control", "/list.txt")).body);
    EXPECT_NE(list.find("||" + itemId + "||"), std::string::npos);
    EXPECT_NE(list.find("\r\n"), std::string::npos);

    // A given document is served byte for byte, even with elements the sandbox would not write
    // itself, so a test can offer a client any shape of credentials list.
    SandboxProcess wrapped({"--credentials-document", dir.file("wrapped.xml")});
    ASSERT_TRUE(wrapped.running()) << wrapped.error();
    EXPECT_EQ(loopbackRequest(wrapped.url("vendor", "/qzmv_api//app2.xml")).body,
              "<r><wrap><a appkey=\"1\" appsecret=\"2\"/></wrap></r>");
}

TEST(SandboxOptions, WrongUsageEndsWithoutListening) {
    // "soon" is not a number. The sandbox ends by itself with code 2, and stop() still reports
    // that code although nothing is left to stop.
    SandboxProcess wrong({"--latency-ms", "soon"});
    EXPECT_FALSE(wrong.running());
    EXPECT_EQ(wrong.stop(), 2);
}

TEST(SandboxLatency, DelaysEveryAnswer) {
    SandboxProcess slow({"--latency-ms", "300", "--items", "3"});
    ASSERT_TRUE(slow.running()) << slow.error();
    // Covers the vendor, a shop and a picture host; the last answer has no body, so the delay does
    // not depend on there being something to send.
    for (const auto& [host, target] : {std::pair{"vendor", "/qzmv_api//app2.xml"}, std::pair{"shop1", "/"},
                                       std::pair{"img01.taobaocdn", "/empty/x.jpg"}}) {
        auto answer = loopbackRequest(slow.url(host, target));
        EXPECT_EQ(answer.status, 200) << host;
        EXPECT_GE(answer.seconds, 0.3) << host;
    }
}

// The connections the sandbox accepted so far, the one that asks included.
long connectionsAccepted(const SandboxProcess& sandbox) {
    return std::stol(loopbackRequest(sandbox.url("control", "/connections")).body);
}

TEST_F(SandboxTest, SequentialFetchesToOneHostShareOneConnection) {
    const long before = connectionsAccepted(*sandbox);
    EXPECT_FALSE(services::HttpClient::Fetch(sandbox->url("shop1", "/")).empty());
    EXPECT_FALSE(services::HttpClient::Fetch(sandbox->url("shop1", "/search.htm?search=y")).empty());
    const long after = connectionsAccepted(*sandbox);
    // `before` already includes the connection that asked for it. Both fetches may add one and the
    // second count adds its own, so 2 is the most; a connection for each fetch would make 3.
    EXPECT_LE(after - before, 2) << "one for both fetches, one for the count";
    // The whole log is compared, so the fetches may cause no further requests, and the counts on
    // the control host leave no line. The two dashes fill the key and result columns, which only
    // gateway calls use.
    EXPECT_EQ(sandbox->requestLog(), "shop1\tGET\t/\t200\t-\t-\nshop1\tGET\t/search.htm?search=y\t200\t-\t-\n");
}

TEST(SandboxLatency, DelaysTheFirstAnswerOnEachNewConnection) {
    SandboxProcess slow({"--connect-latency-ms", "1000", "--items", "3"});
    ASSERT_TRUE(slow.running()) << slow.error();
    const std::string url = slow.url("shop1", "/");
    // Fetches the page on the given handle and returns the seconds taken; `connects` receives how
    // many new connections that transfer opened. curl keeps connections with their handle, so the
    // caller's choice of handle decides between a new and a kept one.
    auto timedGet = [&url](CURL* handle, long& connects) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // The unary plus turns the lambda into a plain function pointer, which a variadic call
        // such as curl_easy_setopt needs. The body is dropped, but its full size is returned,
        // since any other number makes curl abort the transfer.
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION,
            +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
        double seconds = 0;
        long status = 0;
        EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds);
        curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
        EXPECT_EQ(status, 200);
        return seconds;
    };
    const long before = connectionsAccepted(slow);
    CURL* kept = curl_easy_init();
    long connects = 0;
    EXPECT_GE(timedGet(kept, connects), 1.0);
    EXPECT_EQ(connects, 1);
    EXPECT_LT(timedGet(kept, connects), 1.0) << "a kept connection's later answers wait only the answer latency";
    // Zero new connections shows that the faster answer came over the kept one.
    EXPECT_EQ(connects, 0);
    // A second handle shares no connections with the first, so it has to open its own and waits
    // the full second again, although the sandbox has served this page before.
    CURL* other = curl_easy_init();
    EXPECT_GE(timedGet(other, connects), 1.0);
    EXPECT_EQ(connects, 1);
    curl_easy_cleanup(kept);
    curl_easy_cleanup(other);
    EXPECT_EQ(connectionsAccepted(slow) - before, 3) << "two for the pages, one for the count";
}

} // namespace
} // namespace quillop::testing

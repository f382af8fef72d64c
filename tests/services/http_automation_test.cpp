/*
 * Checks HttpClient::FetchViaAutomation against a loopback RawHttpServer that keeps the raw text
 * of the requests it gets. The parameterised fixture copies each AutomationCase into an
 * AutomationFetchOptions, fetches once, then compares the recorded request line, the header lines
 * in order, and the body. The plain tests after it cover what comes back: cookies, error bodies,
 * the time limit, refused schemes and the body cap. Failure shows only as an empty string, so
 * several of them also check the cookie string or the server's request list for side effects.
 */
#include "services/http_client.h"
#include "support/raw_http_server.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillop::services {
namespace {

using ::testing::ElementsAreArray;
using testing::headerLines;
using ::testing::IsEmpty;
using testing::kAccept;
using testing::kUserAgent;
using testing::RawHttpServer;
using testing::RawReply;
using testing::requestLine;

// Expected in each case of the table, body or not; HttpClient::Fetch, by contrast, names a content
// type only for a POST that has a body.
const std::string kContentType = "Content-Type: application/x-www-form-urlencoded";

struct AutomationCase {
    const char* name;
    std::string method;
    std::string postData;
    std::string cookies;
    std::string referer; // empty: the address itself
    std::string expectedRequestLine;
    std::vector<std::string> extraLines; // after the five fixed lines
};

class HttpAutomationTest : public ::testing::TestWithParam<AutomationCase> {
protected:
    // GoogleTest builds a new fixture object per case, so lastRequest() can only be the request of
    // the case being run.
    RawHttpServer server{[](const std::string&) { return RawReply::withBody("list"); }};
};

TEST_P(HttpAutomationTest, SendsTheProfileInItsOwnOrder) {
    const AutomationCase& c = GetParam();
    const std::string url = server.url("/qzmv_api/list.xml");
    AutomationFetchOptions options;
    options.method = c.method;
    options.postData = c.postData;
    options.cookies = c.cookies;
    options.referer = c.referer;
    EXPECT_EQ(HttpClient::FetchViaAutomation(url, options), "list");

    // ElementsAreArray checks order and count, so a moved, missing or additional header line fails
    // the case.
    std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                      kUserAgent,
                                      "Referer: " + (c.referer.empty() ? url : c.referer),
                                      kAccept,
                                      "Accept-Language: zh-cn",
                                      kContentType};
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    const std::string request = server.lastRequest();
    EXPECT_EQ(requestLine(request), c.expectedRequestLine);
    EXPECT_THAT(headerLines(request), ElementsAreArray(expected));
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), c.postData);
}

// An empty method goes out as GET, and a body does not turn it into a POST: "q=1" travels with
// Content-Length: 3. A POST announces its length even when that is 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpAutomationTest,
    ::testing::Values(
        AutomationCase{"PlainGetStillNamesAContentType", "", "", "", "", "GET /qzmv_api/list.xml HTTP/1.1", {}},
        AutomationCase{"RefererAndCookieGiven",
                       "GET",
                       "",
                       "a=1",
                       "http://from.here/",
                       "GET /qzmv_api/list.xml HTTP/1.1",
                       {"Cookie: a=1"}},
        AutomationCase{
            "PostWithBody", "POST", "k=v&w=1", "", "", "POST /qzmv_api/list.xml HTTP/1.1", {"Content-Length: 7"}},
        AutomationCase{"EmptyPost", "POST", "", "", "", "POST /qzmv_api/list.xml HTTP/1.1", {"Content-Length: 0"}},
        AutomationCase{
            "GetWithBodyStaysAGet", "", "q=1", "", "", "GET /qzmv_api/list.xml HTTP/1.1", {"Content-Length: 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// New cookies join the caller's string: "x=9" plus two Set-Cookie lines, each cut at its first
// semicolon, gives "x=9; a=1; b=2". Fetch replaces the string instead.
TEST(HttpAutomationReplyTest, CookiesAreAppendedAndErrorBodiesReturned) {
    RawHttpServer server([](const std::string&) {
        return RawReply::withBody("denied", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/\r\n", "403 Forbidden");
    });
    std::string cookies = "x=9";
    AutomationFetchOptions options;
    options.receivedCookies = &cookies;
    EXPECT_EQ(HttpClient::FetchViaAutomation(server.url("/"), options), "denied");
    EXPECT_EQ(cookies, "x=9; a=1; b=2");
}

TEST(HttpAutomationFailureTest, SilentServerTimesOutWithinThePhaseLimit) {
    RawHttpServer silent([](const std::string&) { return RawReply::silence(); });
    std::string cookies = "x=9";
    AutomationFetchOptions options;
    options.timeoutSeconds = 1;
    options.receivedCookies = &cookies;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpClient::FetchViaAutomation(silent.url("/"), options), "");
    // Far below the 15-second default each phase would otherwise allow, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(cookies, "x=9");
}

TEST(HttpAutomationFailureTest, OtherSchemesAndRefusedConnectionsGiveNothing) {
    RawHttpServer server([](const std::string&) { return RawReply::withBody("list"); });
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    // The https and ftp addresses name the live server's port, so a request sent there by mistake
    // would be recorded. https is refused here, though Fetch accepts it.
    for (const std::string& url :
         {std::string("file:///etc/hostname"), "https://" + hostPort + "/", "ftp://" + hostPort + "/"}) {
        EXPECT_EQ(HttpClient::FetchViaAutomation(url), "") << url;
    }
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_EQ(HttpClient::FetchViaAutomation("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort())), "");
}

// The cap is inclusive, and going over it discards the body: 5000 bytes against 4999 give an empty
// string, not the first 4999 bytes.
TEST(HttpAutomationFailureTest, BodyOverTheCapGivesNothing) {
    RawHttpServer server([](const std::string&) { return RawReply::untilClose(std::string(5000, 'x')); });
    AutomationFetchOptions options;
    options.bodyCap = 4999;
    EXPECT_EQ(HttpClient::FetchViaAutomation(server.url("/"), options), "");
    options.bodyCap = 5000;
    EXPECT_EQ(HttpClient::FetchViaAutomation(server.url("/"), options), std::string(5000, 'x'));
}

} // namespace
} // namespace quillop::services

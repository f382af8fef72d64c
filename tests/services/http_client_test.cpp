/*
 * Exercises HttpClient::Fetch over real loopback connections. RawHttpServer keeps the raw
 * requests, so the tests compare what went over the wire as well as the returned body, headers,
 * cookies and outcome. They go from the shape of a single request through redirects, cookies,
 * failures, credentials and proxies to UI pumping, concurrent calls and kept connections. The
 * cookie store belongs to the whole process, so tests that depend on its content clear it first or
 * pass their own cookies, which keeps an exchange outside it. The table kHeaderCases is used
 * twice: case by case, and replayed in two orders by a reuse test.
 */
#include "services/file_io.h"
#include "services/http_client.h"
#include "shell/headless_ui_thread.h"
#include "support/gbk.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace quillop::services {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::g;
using testing::headerLines;
using ::testing::IsEmpty;
using testing::kAccept;
using testing::kUserAgent;
using testing::RawHttpServer;
using testing::RawReply;
using testing::requestLine;
using Clock = std::chrono::steady_clock;

const std::string kAcceptLanguage = "Accept-Language: zh-cn";

// Cuts at the first blank line, whose "\r\n\r\n" is four bytes long, so a body that itself
// contains a blank line is returned whole. The request must have a complete header block.
std::string requestBody(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

class HttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override { HttpClient::clearCookieStore(); }

    RawHttpServer server{[](const std::string&) { return RawReply::withBody("hello"); }};
    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(server.port()); }
};

// With default options the Referer is the fetched address itself, query included. ElementsAre
// fixes both the order and the number of lines, so this also shows that a plain GET carries no
// Cookie, Content-Type or Content-Length line.
TEST_F(HttpFetchTest, GetCarriesTheBrowserProfile) {
    const std::string url = server.url("/a/b?x=1");
    EXPECT_EQ(HttpClient::Fetch(url), "hello");
    const std::string request = server.lastRequest();
    EXPECT_EQ(requestLine(request), "GET /a/b?x=1 HTTP/1.1");
    EXPECT_THAT(headerLines(request), ElementsAre(hostLine(), kUserAgent, kAccept, "Referer: " + url, kAcceptLanguage));
    EXPECT_EQ(requestBody(request), "");
}

// One request and the wire text expected for it. An empty method is passed on as it is and must
// come out as GET. The name becomes part of the test name and, in the reuse test, the key under
// which a case's bytes are stored, so it has to be unique.
struct HeaderCase {
    const char* name;
    std::string method;
    std::string postData;
    std::string extraHeaders;
    std::string cookies;
    std::string expectedRequestLine;
    // The lines after Host and User-Agent; "{url}" stands for the address fetched.
    std::vector<std::string> expectedLines;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in; the cookie reset, the server and hostLine() come from HttpFetchTest.
class HttpFetchHeaderTest : public HttpFetchTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HttpFetchHeaderTest, CompletesTheHeaderText) {
    const HeaderCase& c = GetParam();
    const std::string url = server.url("/submit");
    FetchOptions options;
    options.method = c.method;
    options.postData = c.postData;
    options.extraHeaders = c.extraHeaders;
    options.cookies = c.cookies;
    EXPECT_EQ(HttpClient::Fetch(url, options), "hello");

    std::vector<std::string> expected{hostLine(), kUserAgent};
    // The server's port is not known when the table is built, so the address is filled in here.
    // Only a line that equals "Referer: {url}" as a whole is replaced; the placeholder inside
    // another line would stay as text.
    for (const std::string& line : c.expectedLines) {
        expected.push_back(line == "Referer: {url}" ? "Referer: " + url : line);
    }
    const std::string request = server.lastRequest();
    EXPECT_EQ(requestLine(request), c.expectedRequestLine);
    EXPECT_THAT(headerLines(request), ElementsAreArray(expected));
    EXPECT_EQ(requestBody(request), c.postData);
}

// The caller's lines go first, unchanged. Then come Accept, Referer and Accept-Language, each only
// if not found, ignoring case, then Cookie, then for a POST with a body Content-Type (if not
// found) and Content-Length. So "ACCEPT-LANGUAGE: en" suppresses the default line, while a given
// "Content-Length: 3" is followed by a second one. The method "post" is treated as a POST but sent
// in lower case. Cookies made only of a full-width GBK space and a plain one count as blank. An
// empty POST gets neither type nor length.
const std::vector<HeaderCase> kHeaderCases{
    HeaderCase{"LowerCaseAcceptIsKept",
               "",
               "",
               "accept: text/html\r\n",
               "",
               "GET /submit HTTP/1.1",
               {"accept: text/html", "Referer: {url}", kAcceptLanguage}},
    HeaderCase{"PresentLinesAreNotRepeated",
               "GET",
               "",
               "Referer: http://elsewhere/\r\nACCEPT-LANGUAGE: en\r\n",
               "",
               "GET /submit HTTP/1.1",
               {"Referer: http://elsewhere/", "ACCEPT-LANGUAGE: en", kAccept}},
    HeaderCase{"CookieLineAfterHeaderText",
               "",
               "",
               "X-One: 1\r\n",
               "a=1; b=2",
               "GET /submit HTTP/1.1",
               {"X-One: 1", kAccept, "Referer: {url}", kAcceptLanguage, "Cookie: a=1; b=2"}},
    HeaderCase{"BlankCookiesSendNothing",
               "",
               "",
               "",
               g("　 "),
               "GET /submit HTTP/1.1",
               {kAccept, "Referer: {url}", kAcceptLanguage}},
    HeaderCase{"PostAddsTypeAndLength",
               "POST",
               "a=1&b=2",
               "",
               "k=v",
               "POST /submit HTTP/1.1",
               {kAccept, "Referer: {url}", kAcceptLanguage, "Cookie: k=v",
                "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}},
    HeaderCase{"PostKeepsGivenType",
               "post",
               "<x/>",
               "content-type: text/xml\r\n",
               "",
               "post /submit HTTP/1.1",
               {"content-type: text/xml", kAccept, "Referer: {url}", kAcceptLanguage, "Content-Length: 4"}},
    HeaderCase{"PostLengthAppendedEvenWhenGiven",
               "POST",
               "x=1",
               "Content-Length: 3\r\n",
               "",
               "POST /submit HTTP/1.1",
               {"Content-Length: 3", kAccept, "Referer: {url}", kAcceptLanguage,
                "Content-Type: application/x-www-form-urlencoded", "Content-Length: 3"}},
    // The searches find "Accept: " and "Content-Type: " inside other names; neither line is
    // then added, by us or by libcurl.
    HeaderCase{"NamesInsideOtherNamesAddNoLine",
               "POST",
               "x=1",
               "X-Accept: 1\r\nX-Content-Type: 2\r\n",
               "",
               "POST /submit HTTP/1.1",
               {"X-Accept: 1", "X-Content-Type: 2", "Referer: {url}", kAcceptLanguage, "Content-Length: 3"}},
    HeaderCase{"EmptyValuedLineIsSent",
               "",
               "",
               "X-Empty:\r\n",
               "",
               "GET /submit HTTP/1.1",
               {"X-Empty:", kAccept, "Referer: {url}", kAcceptLanguage}},
    HeaderCase{"EmptyPostAddsNeither",
               "POST",
               "",
               "",
               "",
               "POST /submit HTTP/1.1",
               {kAccept, "Referer: {url}", kAcceptLanguage}}};

INSTANTIATE_TEST_SUITE_P(Requests, HttpFetchHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the request target is encoded: a space becomes %20, also at the very end, and the two GBK
// bytes of the character become %CD%BC, while colons and commas stay as they are. The Referer line
// repeats the address in its raw form.
TEST_F(HttpFetchTest, TargetBytesHttpDoesNotAllowRawArePercentEncoded) {
    const std::string target = "/router/rest?timestamp=2024-01-02 03:04:05&q=" + g("图") + "&fields=a,b ";
    const std::string url = server.url(target);
    EXPECT_EQ(HttpClient::Fetch(url), "hello");
    const std::string request = server.lastRequest();
    EXPECT_EQ(requestLine(request), "GET /router/rest?timestamp=2024-01-02%2003:04:05&q=%CD%BC&fields=a,b%20 HTTP/1.1");
    EXPECT_THAT(headerLines(request), ::testing::Contains("Referer: " + url));
}

// CR and LF are encoded in both places where the address is used, the request line and the
// Referer. The Referer keeps its space raw, so the two texts differ: "X-Injected:%201" in the
// first, "X-Injected: 1" in the second.
TEST_F(HttpFetchTest, LineBreaksInTheAddressCannotAddHeaderLines) {
    const std::string url = server.url("/a?x=1\r\nX-Injected: 1");
    EXPECT_EQ(HttpClient::Fetch(url), "hello");
    const std::string request = server.lastRequest();
    EXPECT_EQ(requestLine(request), "GET /a?x=1%0D%0AX-Injected:%201 HTTP/1.1");
    EXPECT_THAT(headerLines(request), ::testing::Contains("Referer: " + server.url("/a?x=1%0D%0AX-Injected: 1")));
    EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos);
}

// An unsupported method is turned down before anything is sent: the body is empty, the caller's
// cookie string keeps its value and the server sees no request.
TEST_F(HttpFetchTest, MethodsOtherThanGetAndPostAreNotSent) {
    FetchOptions options;
    options.method = "PUT";
    options.postData = "x";
    std::string cookies = "before";
    options.receivedCookies = &cookies;
    EXPECT_EQ(HttpClient::Fetch(server.url("/"), options), "");
    EXPECT_EQ(cookies, "before");
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(HttpFetchTest, OnlyHttpAndHttpsAreFetched) {
    testing::TempDir dir;
    const std::string file = dir.file("secret.txt");
    // The file has to exist with content, or an empty result for the file address would prove
    // nothing.
    ASSERT_TRUE(writeFileAtomically(file, "secret"));
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string& url : {"file://" + file, "ftp://" + hostPort + "/", "gopher://" + hostPort + "/"}) {
        EXPECT_EQ(HttpClient::Fetch(url), "") << url;
    }
    EXPECT_THAT(server.requests(), IsEmpty());
    // An address without a scheme is taken as http, and the scheme is compared without regard to
    // case.
    EXPECT_EQ(HttpClient::Fetch(hostPort + "/no-scheme"), "hello");
    EXPECT_EQ(requestLine(server.lastRequest()), "GET /no-scheme HTTP/1.1");
    EXPECT_EQ(HttpClient::Fetch("HTTP://" + hostPort + "/upper"), "hello");
    EXPECT_EQ(requestLine(server.lastRequest()), "GET /upper HTTP/1.1");
    // An https address is tried over TLS (fetched for real in the TLS tests); a plain server never finishes
    // the handshake, and nothing is taken as a page.
    const int connections = server.acceptedConnections();
    // Starts at the opposite value, so noAnswer below can only have been written by the fetch.
    FetchOutcome outcome = FetchOutcome::answered;
    FetchOptions options;
    options.outcome = &outcome;
    options.timeoutSeconds = 1;
    EXPECT_EQ(HttpClient::Fetch("https://" + hostPort + "/", options), "");
    EXPECT_EQ(outcome, FetchOutcome::noAnswer);
    // The server may count the connection only after the client has given up on it.
    EXPECT_TRUE(server.waitForConnections(connections + 1, std::chrono::seconds(10)));
    // The wait above shows that at least one more connection came in; the equality shows that no
    // second attempt had been counted by then.
    EXPECT_EQ(server.acceptedConnections(), connections + 1);
}

// An error status is an answer, not a failure: the body comes back as for a 200. The header text
// runs from the status line through the closing blank line.
TEST(HttpFetchReplyTest, ErrorStatusBodyAndHeadersAreReturned) {
    RawHttpServer server(
        [](const std::string&) { return RawReply::withBody("not here", "X-Why: gone\r\n", "404 Not Found"); });
    std::string headers;
    FetchOptions options;
    options.responseHeaders = &headers;
    EXPECT_EQ(HttpClient::Fetch(server.url("/missing"), options), "not here");
    EXPECT_EQ(headers, "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\nX-Why: gone\r\n\r\n");
}

TEST(HttpFetchReplyTest, HeaderLinesEndingInLineFeedAloneComeBackWithCrLf) {
    RawHttpServer server([](const std::string&) {
        RawReply reply;
        // Written by hand so that each header line ends in a line feed alone. Both the returned
        // header text and the cookie search have to cope with that.
        reply.bytes = "HTTP/1.1 200 OK\nContent-Length: 2\nSet-Cookie: a=1; path=/\nSet-Cookie: b=2; path=/\n\nok";
        return reply;
    });
    std::string headers;
    std::string cookies;
    FetchOptions options;
    options.responseHeaders = &headers;
    options.receivedCookies = &cookies;
    options.cookies = "mine=1"; // keeps the process-wide store out of this exchange
    EXPECT_EQ(HttpClient::Fetch(server.url("/"), options), "ok");
    EXPECT_EQ(headers,
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/\r\n\r\n");
    EXPECT_EQ(cookies, "a=1; b=2");
}

// Of three cookies only a=1 is taken: b has an empty value, and c=3 has no semicolon after it. The
// previous content "old=1" is replaced, not extended as FetchViaAutomation does.
TEST(HttpFetchReplyTest, ReceivedCookiesSkipEmptyValuesAndUnterminatedOnes) {
    RawHttpServer server([](const std::string&) {
        return RawReply::withBody("ok", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=; path=/\r\nSet-Cookie: c=3\r\n");
    });
    std::string cookies = "old=1";
    FetchOptions options;
    options.receivedCookies = &cookies;
    options.cookies = "mine=1"; // keeps the process-wide store out of this exchange
    EXPECT_EQ(HttpClient::Fetch(server.url("/"), options), "ok");
    EXPECT_EQ(cookies, "a=1");
}

// The first server answers /start with a 302 that points at the fixture's server. Following it
// turns the POST into a GET and drops the body, so the landed request must not carry a
// Content-Length left from "a=1". Asking the first server for another path would give "never" and
// fail the body check.
TEST_F(HttpFetchTest, FollowsRedirectsOverPlainHttp) {
    RawHttpServer redirecting([this](const std::string& request) {
        if (requestLine(request).find(" /start ") != std::string::npos) {
            return RawReply::withBody("moved", "Location: " + server.url("/landed") + "\r\n", "302 Found");
        }
        return RawReply::withBody("never");
    });
    FetchOptions options;
    options.method = "POST";
    options.postData = "a=1";
    options.timeoutSeconds = 5;
    EXPECT_EQ(HttpClient::Fetch(redirecting.url("/start"), options), "hello");
    const std::string landed = server.lastRequest();
    EXPECT_EQ(requestLine(landed), "GET /landed HTTP/1.1");
    EXPECT_EQ(landed.find("Content-Length"), std::string::npos) << landed;
}

TEST_F(HttpFetchTest, RedirectsToOtherSchemesAreNotFollowed) {
    testing::TempDir dir;
    const std::string file = dir.file("secret.txt");
    ASSERT_TRUE(writeFileAtomically(file, "secret"));
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    // A redirect that is not followed yields an empty body, not the "moved" text of the 302
    // itself. Had the file address been followed, "secret" would come back.
    for (const std::string& target : {"file://" + file, "ftp://" + hostPort + "/"}) {
        RawHttpServer redirecting([&target](const std::string&) {
            return RawReply::withBody("moved", "Location: " + target + "\r\n", "302 Found");
        });
        FetchOptions options;
        options.timeoutSeconds = 5;
        EXPECT_EQ(HttpClient::Fetch(redirecting.url("/"), options), "") << target;
    }
    EXPECT_THAT(server.requests(), IsEmpty());
    // A redirect to https is followed (it ends here only because this server speaks no TLS).
    RawHttpServer toTls([&hostPort](const std::string&) {
        return RawReply::withBody("moved", "Location: https://" + hostPort + "/\r\n", "302 Found");
    });
    FetchOptions options;
    options.timeoutSeconds = 1;
    EXPECT_EQ(HttpClient::Fetch(toTls.url("/"), options), "");
    // The one connection is the TLS attempt. The ftp redirect above named the same port, so
    // following it would have raised the count to two.
    EXPECT_EQ(server.acceptedConnections(), 1);
}

// Adds a second server that sets whatever cookie the query asks for, so a test can fill the store
// with one fetch and read what is sent back with the next. The inherited SetUp empties the store
// before each test.
class HttpCookieStoreTest : public HttpFetchTest {
protected:
    RawHttpServer setter{[](const std::string& request) {
        const std::size_t at = request.find("?set=");
        if (at == std::string::npos) {
            return RawReply::withBody("plain");
        }
        // Takes the text between "?set=" and the next space. In "GET /?set=s=1 HTTP/1.1" the mark
        // is at 5, the value starts at 10 and the space is at 13, so the length is 13 - 5 - 5 = 3
        // and the cookie is "s=1".
        const std::string cookie = request.substr(at + 5, request.find(' ', at) - at - 5);
        return RawReply::withBody("set", "Set-Cookie: " + cookie + "; path=/\r\n");
    }};

    // Ends each Cookie line with "|", so two separate lines can be told from one line holding two
    // cookies. No Cookie line at all gives an empty string.
    std::string cookieLinesOfLastRequest() const {
        std::string lines;
        for (const std::string& line : headerLines(setter.lastRequest())) {
            if (line.rfind("Cookie:", 0) == 0) {
                lines += line + "|";
            }
        }
        return lines;
    }
};

// Three ways to fetch. By default the store both sends and keeps cookies. With own cookies it does
// neither, so u=5 is lost and s=1 is not sent. With own cookies and useSystemCookieStore it takes
// part again, so w=7 is kept and appears in the next plain fetch beside s=1.
TEST_F(HttpCookieStoreTest, TakesPartUnlessOwnCookiesAreGivenWithTheStoreOff) {
    EXPECT_EQ(HttpClient::Fetch(setter.url("/?set=s=1")), "set");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/")), "plain");
    EXPECT_EQ(cookieLinesOfLastRequest(), "Cookie: s=1|");

    FetchOptions own;
    own.cookies = "k=v";
    EXPECT_EQ(HttpClient::Fetch(setter.url("/?set=u=5"), own), "set");
    EXPECT_EQ(cookieLinesOfLastRequest(), "Cookie: k=v|");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/")), "plain");
    EXPECT_EQ(cookieLinesOfLastRequest(), "Cookie: s=1|") << "a cookie of an exchange outside the store was kept";

    FetchOptions ownWithStore;
    ownWithStore.cookies = "k=v";
    ownWithStore.useSystemCookieStore = true;
    EXPECT_EQ(HttpClient::Fetch(setter.url("/?set=w=7"), ownWithStore), "set");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/")), "plain");
    // The comparison is exact, so it also fixes the order within the line: w=7, set later, comes
    // before s=1.
    EXPECT_EQ(cookieLinesOfLastRequest(), "Cookie: w=7; s=1|");

    HttpClient::clearCookieStore();
    EXPECT_EQ(HttpClient::Fetch(setter.url("/")), "plain");
    EXPECT_EQ(cookieLinesOfLastRequest(), "");
}

TEST(HttpFetchFailureTest, RefusedConnectionGivesEmptyBodyAtOnce) {
    std::string cookies = "old=1";
    std::string headers = "old headers";
    FetchOptions options;
    options.receivedCookies = &cookies;
    options.responseHeaders = &headers;
    // The limit is far above the 5 seconds allowed below, so an early return can only come from
    // the refusal and not from the time-out. The two output strings must keep their old content,
    // since no reply arrived to replace it.
    options.timeoutSeconds = 30;
    const auto start = Clock::now();
    EXPECT_EQ(HttpClient::Fetch("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/", options),
              "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(cookies, "old=1");
    EXPECT_EQ(headers, "old headers");
}

TEST(HttpFetchFailureTest, SilentServerIsAbandonedAtTheLimit) {
    RawHttpServer silent([](const std::string&) { return RawReply::silence(); });
    std::string cookies = "old=1";
    std::string headers = "old headers";
    FetchOptions options;
    options.receivedCookies = &cookies;
    options.responseHeaders = &headers;
    options.timeoutSeconds = 1;
    const auto start = Clock::now();
    EXPECT_EQ(HttpClient::Fetch(silent.url("/"), options), "");
    const auto waited = Clock::now() - start;
    // The lower bound shows that the client really waited out its limit and did not fail early for
    // some other reason.
    EXPECT_GE(waited, std::chrono::seconds(1));
    // Well above the limit, for loaded machines; a transfer that is not abandoned would wait for ever.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(cookies, "old=1");
    EXPECT_EQ(headers, "old headers");
    // The abandoned transfer lets go of its connection at once rather than when the server gives up.
    EXPECT_TRUE(silent.waitForClientsToLeave(1, std::chrono::seconds(10)));
}

// The reply takes 1.2 seconds, longer than no wait at all and longer than the smallest positive
// limit of one second, so "late" arrives only if 0 and -5 are replaced by a larger limit.
TEST(HttpFetchFailureTest, ZeroOrNegativeTimeOutMeansTheDefaultNotNoWait) {
    RawHttpServer slow([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return RawReply::withBody("late");
    });
    for (std::int32_t timeout : {0, -5}) {
        FetchOptions options;
        options.timeoutSeconds = timeout;
        EXPECT_EQ(HttpClient::Fetch(slow.url("/"), options), "late") << timeout;
    }
}

// A reply, the cap to fetch it with and the body expected. An empty expected string stands for a
// body that was refused for its size.
struct BodyCase {
    const char* name;
    RawReply reply;
    std::size_t cap;
    std::string expected;
};

class HttpFetchBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpFetchBodyTest, BodyWithinTheCapOrNothing) {
    const BodyCase& c = GetParam();
    RawHttpServer server([&c](const std::string&) { return c.reply; });
    FetchOptions options;
    options.bodyCap = c.cap;
    EXPECT_EQ(HttpClient::Fetch(server.url("/"), options), c.expected);
}

// As long as the cap used in the table, so the cases fall exactly on it or just beyond.
const std::string kThousand(1000, 'x');

// A body over the cap is dropped whole, whether its length was announced (1001 against 1000) or
// found out while reading. A body cut short is kept: 100 bytes are promised, 7 arrive, and
// "partial" is returned. The binary case gives its length of 4 explicitly, because a std::string
// built from the bare literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpFetchBodyTest,
    ::testing::Values(
        BodyCase{"AnnouncedOverCap", RawReply::withBody(kThousand + "y"), 1000, ""},
        BodyCase{"UnannouncedOverCap", RawReply::untilClose(kThousand + kThousand), 1000, ""},
        BodyCase{"ExactlyTheCap", RawReply::withBody(kThousand), 1000, kThousand},
        BodyCase{"UnannouncedWithinCap", RawReply::untilClose(kThousand), 1000, kThousand},
        BodyCase{"CutShortKeepsWhatCame",
                 RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true, false}, 1000, "partial"},
        BodyCase{"BinaryBytes", RawReply::withBody(std::string("a\0b\xff", 4)), 1000, std::string("a\0b\xff", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// The server answers 401 with a Basic challenge until a request carries the expected Authorization
// line, so "in" comes back only if Fetch has turned userName and password into that line. The 401
// body must not reach the caller.
TEST(HttpFetchCredentialsTest, AnswersTheServersChallenge) {
    RawHttpServer guarded([](const std::string& request) {
        if (request.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n") == std::string::npos) {
            return RawReply::withBody("who?", "WWW-Authenticate: Basic realm=\"q\"\r\n", "401 Unauthorized");
        }
        return RawReply::withBody("in");
    });
    FetchOptions options;
    options.userName = "user";
    options.password = "pw";
    EXPECT_EQ(HttpClient::Fetch(guarded.url("/"), options), "in");
}

TEST(HttpFetchProxyTest, GoesThroughTheGivenProxyAndIgnoresTheEnvironment) {
    // Both servers would answer, each with its own text, so the body alone tells which way a
    // request went. The environment variables apply to the whole process and are removed straight
    // after the fetch, so later tests do not run with them.
    RawHttpServer direct([](const std::string&) { return RawReply::withBody("direct"); });
    RawHttpServer proxy([](const std::string&) { return RawReply::withBody("proxied"); });
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
    EXPECT_EQ(HttpClient::Fetch(direct.url("/x")), "direct");
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_THAT(proxy.requests(), IsEmpty());

    FetchOptions options;
    // The proxy is given as host and port without a scheme. The request line then carries the
    // absolute address, and the host far.example needs no server of its own, since the proxy
    // answers for it.
    options.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(HttpClient::Fetch("http://far.example/x?y=1", options), "proxied");
    EXPECT_EQ(requestLine(proxy.lastRequest()), "GET http://far.example/x?y=1 HTTP/1.1");
}

// The fetch runs on the UI thread and blocks it. The server holds its answer until taskRan, the
// worker waits for the request and then hands a task to that same UI thread, and the task can run
// only if pumpMessages lets it in. Its completion sets taskRan, which releases the answer and ends
// the fetch.
TEST(HttpFetchPumpTest, UiTasksKeepRunningWhileTheUiThreadWaits) {
    shell::HeadlessUiThread ui;
    // The server holds its answer until the UI task has run (or a generous limit passes), so the task can
    // only run while the fetch is still waiting, whatever the machine's load.
    std::mutex mutex;
    std::condition_variable changed;
    bool requestArrived = false;
    bool taskRan = false;
    RawHttpServer held([&](const std::string&) {
        std::unique_lock lock(mutex);
        requestArrived = true;
        changed.notify_all();
        // Waiting releases the mutex, which the worker needs to see requestArrived and later to
        // set taskRan. The predicate covers spurious wake-ups.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return taskRan; });
        return RawReply::withBody("answer");
    });
    std::atomic<bool> fetchReturned{false};
    std::atomic<bool> taskRanDuringFetch{false};
    std::atomic<bool> pumpedOnUiThread{true};
    std::thread worker([&] {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return requestArrived; });
        }
        // Reads fetchReturned from inside the task. If nothing were pumped, the server would
        // answer after 30 seconds, the fetch would end first, and the task would then store false.
        ui.run([&] { taskRanDuringFetch = !fetchReturned; });
        std::lock_guard lock(mutex);
        taskRan = true;
        changed.notify_all();
    });
    ui.run([&] {
        FetchOptions options;
        // Longer than the server's 30-second hold, so missing pumping shows up as a false flag and
        // not as a fetch that timed out.
        options.timeoutSeconds = 60;
        options.pumpMessages = [&] {
            if (!ui.isUiThread()) {
                pumpedOnUiThread = false;
            }
            ui.processPending();
        };
        EXPECT_EQ(HttpClient::Fetch(held.url("/"), options), "answer");
        fetchReturned = true;
    });
    // Joined before the flags are read and before the locals that the worker refers to go out of
    // scope.
    worker.join();
    EXPECT_TRUE(taskRanDuringFetch);
    EXPECT_TRUE(pumpedOnUiThread);
}

// The server sends back the target it was asked for, and each of the 100 fetches uses a different
// one, so a reply handed to the wrong caller shows as a mismatch.
TEST(HttpFetchConcurrencyTest, CallsFromManyThreadsGetTheirOwnReplies) {
    RawHttpServer echo([](const std::string& request) {
        // For "GET /t0/3 HTTP/1.1" the target starts at 4 and the next space is at 9, which gives
        // the five characters "/t0/3".
        const std::size_t start = request.find(' ') + 1;
        return RawReply::withBody(request.substr(start, request.find(' ', start) - start));
    });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                if (HttpClient::Fetch(echo.url(target)) != target) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

// The requests of one case, as they came in, from the `from`th on.
std::string requestsSince(const RawHttpServer& server, std::size_t from) {
    std::string wire;
    const std::vector<std::string> requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
        wire += requests[i];
    }
    return wire;
}

// Each test has its own server and port, so the count starts at zero here; two calls with one
// connection show that it outlives the call that opened it.
TEST(HttpFetchReuseTest, SequentialFetchesToOneHostShareOneConnection) {
    RawHttpServer server([](const std::string&) { return RawReply::withBody("hello"); });
    EXPECT_EQ(HttpClient::Fetch(server.url("/one")), "hello");
    EXPECT_EQ(HttpClient::Fetch(server.url("/two")), "hello");
    EXPECT_EQ(server.acceptedConnections(), 1);
}

// Every case of the request table, a proxy, a user name, and a POST followed by a GET, run twice in one process, the
// second time in another order: each case puts the same bytes on the wire both times, so nothing of one request carries
// over to the next on a kept handle.
TEST(HttpFetchReuseTest, RequestCasesInAnyOrderSendTheSameBytes) {
    // Cases without cookies of their own use the store, so a cookie left from an earlier test
    // would be added to their bytes.
    HttpClient::clearCookieStore();
    RawHttpServer server([](const std::string& request) {
        if (requestLine(request).find(" /guarded ") != std::string::npos &&
            request.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n") == std::string::npos) {
            return RawReply::withBody("who?", "WWW-Authenticate: Basic realm=\"q\"\r\n", "401 Unauthorized");
        }
        return RawReply::withBody("hello");
    });
    RawHttpServer proxy([](const std::string&) { return RawReply::withBody("proxied"); });

    struct Case {
        std::string name;
        std::function<void()> run;
    };
    std::vector<Case> cases;
    for (const HeaderCase& c : kHeaderCases) {
        cases.push_back({c.name, [&server, c] {
                             FetchOptions options;
                             options.method = c.method;
                             options.postData = c.postData;
                             options.extraHeaders = c.extraHeaders;
                             options.cookies = c.cookies;
                             EXPECT_EQ(HttpClient::Fetch(server.url("/submit"), options), "hello") << c.name;
                         }});
    }
    // This case reaches the proxy and not the server, which is why the bytes of both are collected
    // for each case.
    cases.push_back({"Proxy", [&proxy] {
                         FetchOptions options;
                         options.proxy = "127.0.0.1:" + std::to_string(proxy.port());
                         options.cookies = "p=1";
                         EXPECT_EQ(HttpClient::Fetch("http://far.example/x?y=1", options), "proxied");
                     }});
    cases.push_back({"UserName", [&server] {
                         FetchOptions options;
                         options.userName = "user";
                         options.password = "pw";
                         options.cookies = "u=1";
                         EXPECT_EQ(HttpClient::Fetch(server.url("/guarded"), options), "hello");
                     }});
    // Two requests under one name, stored as one string. The GET follows a POST that had a body
    // and a header line of its own, the state most easily left behind on a kept handle.
    cases.push_back({"PostThenGet", [&server] {
                         FetchOptions post;
                         post.method = "POST";
                         post.postData = "a=1";
                         post.cookies = "k=v";
                         post.extraHeaders = "X-Post: 1\r\n";
                         EXPECT_EQ(HttpClient::Fetch(server.url("/post"), post), "hello");
                         FetchOptions get;
                         get.cookies = "k=v";
                         EXPECT_EQ(HttpClient::Fetch(server.url("/get"), get), "hello");
                     }});
    auto runAll = [&] {
        std::map<std::string, std::string> wire;
        for (const Case& c : cases) {
            // The request counts are taken before the case runs, so whatever is recorded after
            // them belongs to it. This holds only while the cases run one after another.
            const std::size_t fromServer = server.requests().size();
            const std::size_t fromProxy = proxy.requests().size();
            c.run();
            wire[c.name] = requestsSince(server, fromServer) + requestsSince(proxy, fromProxy);
        }
        return wire;
    };
    const std::map<std::string, std::string> first = runAll();
    // The fixed seed gives the same order on each run with the same standard library, so a failure
    // can be repeated. The results are keyed by name, so the changed order does not disturb the
    // comparison.
    std::shuffle(cases.begin(), cases.end(), std::mt19937(16));
    const std::map<std::string, std::string> second = runAll();
    for (const auto& [name, wire] : first) {
        EXPECT_EQ(second.at(name), wire) << name;
    }
    // Shows that connections were really shared, without which the comparison would say little
    // about reuse. If the guarded page takes two requests, a run sends 10 + 2 + 2 = 14 and both
    // runs 28; 28 / 4 is 7, so at most 6 connections are allowed.
    EXPECT_LT(server.acceptedConnections(), static_cast<int>(server.requests().size()) / 4);
}

TEST(HttpFetchReuseTest, CookieCasesHoldOnAKeptConnection) {
    HttpClient::clearCookieStore();
    RawHttpServer setter([](const std::string& request) {
        const std::size_t at = request.find("?set=");
        if (at == std::string::npos) {
            return RawReply::withBody("plain");
        }
        const std::string cookie = request.substr(at + 5, request.find(' ', at) - at - 5);
        return RawReply::withBody("set", "Set-Cookie: " + cookie + "; path=/\r\n");
    });
    auto cookieLines = [&setter] {
        std::string lines;
        for (const std::string& line : headerLines(setter.lastRequest())) {
            if (line.rfind("Cookie:", 0) == 0) {
                lines += line + "|";
            }
        }
        return lines;
    };
    FetchOptions own;
    own.cookies = "k=v";
    // A copy of own, so the store setting is the only difference between the two.
    FetchOptions ownWithStore = own;
    ownWithStore.useSystemCookieStore = true;

    EXPECT_EQ(HttpClient::Fetch(setter.url("/?set=s=1")), "set");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/?set=u=5"), own), "set");
    EXPECT_EQ(cookieLines(), "Cookie: k=v|");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/"), ownWithStore), "plain");
    // The store's cookie and the caller's go out as two separate lines, the store's first. u=5 is
    // missing because the exchange that set it was outside the store.
    EXPECT_EQ(cookieLines(), "Cookie: s=1|Cookie: k=v|");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/"), own), "plain");
    EXPECT_EQ(cookieLines(), "Cookie: k=v|");
    EXPECT_EQ(HttpClient::Fetch(setter.url("/")), "plain");
    EXPECT_EQ(cookieLines(), "Cookie: s=1|") << "a cookie of an exchange outside the store was kept";
    // Five fetches, with the store on and off by turns, all used one connection, so changing the
    // cookie mode neither needs nor causes a new one.
    EXPECT_EQ(setter.acceptedConnections(), 1);
}

TEST(HttpFetchReuseTest, AKeptConnectionTheServerClosedIsNotAnError) {
    RawHttpServer closing([](const std::string&) {
        // No "Connection: close": the client takes the connection for kept, and finds it closed later.
        RawReply reply = RawReply::withBody("answer");
        reply.close = true;
        return reply;
    });
    // From the second round on, the fetch starts with a kept connection that is already dead. It
    // has to open another one and still return "answer", which makes three connections for three
    // fetches.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(HttpClient::Fetch(closing.url("/" + std::to_string(i))), "answer") << i;
    }
    EXPECT_EQ(closing.acceptedConnections(), 3);
}

// /first and /stall share the first connection. When /stall runs into its one-second limit, that
// connection must be dropped and not kept, so /after opens the second. The reply repeats the
// request line, which shows that /after got its own answer.
TEST(HttpFetchReuseTest, AFetchAfterAnAbandonedOneGetsAFreshConnection) {
    RawHttpServer server([](const std::string& request) {
        if (requestLine(request).find(" /stall ") != std::string::npos) {
            return RawReply::silence();
        }
        return RawReply::withBody(requestLine(request));
    });
    EXPECT_EQ(HttpClient::Fetch(server.url("/first")), "GET /first HTTP/1.1");
    FetchOptions impatient;
    impatient.timeoutSeconds = 1;
    EXPECT_EQ(HttpClient::Fetch(server.url("/stall"), impatient), "");
    // Were the stalled connection handed on, this request would wait behind the silence.
    FetchOptions patient;
    patient.timeoutSeconds = 30;
    EXPECT_EQ(HttpClient::Fetch(server.url("/after"), patient), "GET /after HTTP/1.1");
    EXPECT_EQ(server.acceptedConnections(), 2);
    EXPECT_TRUE(server.waitForClientsToLeave(1, std::chrono::seconds(10)));
}

// 200 fetches must get by with at most five connections, one per thread. The check is an upper
// bound, so a run in which threads manage with fewer also passes.
TEST(HttpFetchReuseTest, FiveThreadsToOneHostKeepAConnectionEach) {
    RawHttpServer echo([](const std::string& request) { return RawReply::withBody(requestLine(request)); });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                if (HttpClient::Fetch(echo.url(target)) != "GET " + target + " HTTP/1.1") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(echo.acceptedConnections(), 5);
}

} // namespace
} // namespace quillop::services

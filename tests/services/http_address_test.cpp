/*
 * Checks the text handling around an HTTP request with plain strings and no network: splitting an
 * address, cutting text between markers, gathering cookies from a response's header block and
 * encoding a request target. The first three run from tables whose rows hold the input and the
 * exact expected output, and the last is one test of direct comparisons. Several inputs hold GBK
 * bytes, because these functions must treat a double-byte character as a unit or encode it byte by
 * byte.
 */
#include "services/http_address.h"
#include "services/http_cookies.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace quillop::services {
namespace {

using testing::g;

struct AddressCase {
    const char* name;
    std::string url;
    std::string host;
    std::string hostWithPort;
    std::int32_t port;
    std::string path;
};

class UrlSplitTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UrlSplitTest, SplitsHostPortAndPath) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlHost(c.url, true), c.hostWithPort);
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlPath(c.url), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlSplitTest,
    ::testing::Values(
        AddressCase{"SchemeHostPortPathQuery", "http://server:8080/a/b?x=1", "server", "server:8080", 8080, "/a/b?x=1"},
        AddressCase{"NoScheme", "server/a", "server", "server", 80, "/a"},
        AddressCase{"EndsAfterHost", "http://Server", "server", "server", 80, "/"},
        AddressCase{"UpperCaseHostWithPort", "http://Item.Localhost:81/item.htm?id=7", "item.localhost",
                    "item.localhost:81", 81, "/item.htm?id=7"},
        AddressCase{"HostInsideTheScheme", "http://t/x", "t", "t", 80, "/x"},
        AddressCase{"ColonWithoutNumber", "http://server:/a", "server", "server:", 0, "/a"},
        AddressCase{"SlashInQueryOnly", "http://server?u=/x", "server?u=", "server?u=", 80, "/x"},
        AddressCase{"DoubleBytePath", "http://h/" + g("图片") + "/a", "h", "h", 80, "/" + g("图片") + "/a"},
        AddressCase{"HttpsDefaultPort", "https://Item.Taobao.com/item.htm?id=1", "item.taobao.com", "item.taobao.com",
                    443, "/item.htm?id=1"},
        AddressCase{"HttpsWithPort", "https://item.localhost:8443/x", "item.localhost", "item.localhost:8443", 8443,
                    "/x"},
        AddressCase{"SchemeInUpperCase", "HTTPS://s/", "s", "s", 443, "/"},
        AddressCase{"PlainSchemeInUpperCase", "HTTP://s:81/a", "s", "s:81", 81, "/a"},
        AddressCase{"HttpsHostInsideTheScheme", "https://s/x", "s", "s", 443, "/x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BetweenCase {
    const char* name;
    std::string text;
    std::string left;
    std::string right;
    std::string expected;
};

class TextBetweenTest : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenTest, CutsBetweenMarkers) {
    const BetweenCase& c = GetParam();
    EXPECT_EQ(TextBetween(c.text, c.left, c.right), c.expected);
}

// The right marker is looked for after the left one: in "x;a=1;" the first ";" is passed over and
// "1" is cut. An empty left marker means the start of the text and an empty right one its end, but
// a non-empty marker that is not found gives an empty result. The double-byte literal is split in
// two because "b" is a hex digit and would otherwise be taken into the \x7C escape.
INSTANTIATE_TEST_SUITE_P(Markers, TextBetweenTest,
                         ::testing::Values(BetweenCase{"BothMarkers", "a=1; b=2", "=", ";", "1"},
                                           BetweenCase{"RightMarkerOnlyAfterLeft", "x;a=1;", "=", ";", "1"},
                                           BetweenCase{"RightEmptyTakesRest", "k=v; w", "=", "", "v; w"},
                                           BetweenCase{"LeftEmptyTakesStart", "k=v; w", "", ";", "k=v"},
                                           BetweenCase{"LeftMissing", "k;v", "=", ";", ""},
                                           BetweenCase{"RightMissing", "k=v", "=", ";", ""},
                                           BetweenCase{"LeftMissingRightEmpty", "kv", "=", "", ""},
                                           BetweenCase{"RightMissingLeftEmpty", "kv", "", ";", ""},
                                           BetweenCase{"CaseSensitive", "SET-COOKIE: a=1;", "Set-Cookie:", ";", ""},
                                           // 0x81 0x7C is one double-byte character whose trail byte looks like "|".
                                           BetweenCase{"TrailByteIsNotAMarker",
                                                       "a\x81\x7C"
                                                       "b|c",
                                                       "|", "", "c"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The before text is what the cookie string already holds when the headers are added.
struct CookieCase {
    const char* name;
    std::string before;
    std::string headers;
    std::string expected;
};

class CookieTextTest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieTextTest, BuildsNameValuePairs) {
    const CookieCase& c = GetParam();
    std::string text = c.before;
    appendCookieText(c.headers, text);
    EXPECT_EQ(text, c.expected);
}

// A cookie counts only if its value is non-empty and a semicolon follows it, so "b=" and the
// unterminated "c=3" are both dropped. Spaces around a pair are trimmed, attributes such as path
// are left out, and "; " joins a new pair to earlier text only when there is some.
INSTANTIATE_TEST_SUITE_P(
    HeaderBlocks, CookieTextTest,
    ::testing::Values(
        CookieCase{"EmptyValueAndMissingSemicolonSkipped", "",
                   "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=; path=/\r\nSet-Cookie: c=3\r\n\r\n",
                   "a=1"},
        CookieCase{"InOrderOfLines", "",
                   "HTTP/1.1 200 OK\r\nSet-Cookie: z=26; path=/\r\nX: y\r\nSet-Cookie:  a=1 ;expires=never\r\n\r\n",
                   "z=26; a=1"},
        CookieCase{"AppendsToExistingText", "x=9", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\n\r\n", "x=9; a=1"},
        CookieCase{"NothingSetLeavesTextAlone", "x=9", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "x=9"},
        CookieCase{"HeaderNameIsCaseSensitive", "", "HTTP/1.1 200 OK\r\nset-cookie: a=1; path=/\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A percent sign passes through untouched, so "%41" stays as it is instead of becoming "%2541",
// and a target that is already encoded is not encoded twice.
TEST(RequestTargetTest, EncodesOnlyBytesHttpDoesNotAllowRaw) {
    EXPECT_EQ(encodeRequestTarget("/router/rest?timestamp=2024-01-02 03:04:05&fields=a,b "),
              "/router/rest?timestamp=2024-01-02%2003:04:05&fields=a,b%20");
    EXPECT_EQ(encodeRequestTarget("/a?q=%41+b&c=[1]~!$'()*;@:"), "/a?q=%41+b&c=[1]~!$'()*;@:");
    // Quotes, angle brackets, backslash, caret, backtick, braces, the bar and control bytes are
    // escaped with upper-case hex digits: tab becomes %09 and DEL %7F.
    EXPECT_EQ(encodeRequestTarget("/\"<>\\^`{|}\t\x7F"), "/%22%3C%3E%5C%5E%60%7B%7C%7D%09%7F");
    // The encoding works on the GBK bytes, so this one character becomes two escapes, not the
    // three its UTF-8 form would need.
    EXPECT_EQ(encodeRequestTarget("/" + g("图")), "/%CD%BC");
}

} // namespace
} // namespace quillop::services

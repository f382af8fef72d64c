#pragma once

// The system's HTTP facility: HTTP and HTTPS, the body as bytes, every failure an empty body (and, when
// asked, the reason).
//
// Both operations send the request profile of an MSIE 6 browser: its user agent, its Accept list, "zh-cn" as
// the language and the address itself as the referring address. "http://" and "https://" addresses (any
// letter case) and addresses without a scheme (plain HTTP) are fetched; any other scheme gives an empty body.
// HTTPS always verifies the peer's certificate and name, against the system's trust store or the file and
// folder SSL_CERT_FILE and SSL_CERT_DIR name; a redirect from https to plain is refused. No proxy is used
// unless one is given (the environment's proxy variables are ignored).

#include "services/http_address.h"
#include "services/http_cookies.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillop::services {

// How a fetch ended: an answer, no answer at all, or one of the ways a secure connection fails.
enum class FetchOutcome {
    answered,
    noAnswer,
    untrustedCertificate,
    wrongHostName,
    expiredCertificate,
    handshakeFailed,
    downgradeRefused,
};

// True for the outcomes of a secure connection that failed.
bool isSecureConnectionFailure(FetchOutcome outcome);

// For a secure connection that failed: "安全连接失败：" + the reason + " " + the host of `url` (never the whole
// address, which may carry a signature), GBK, no line end. Empty for any other outcome.
std::string secureConnectionFailureText(FetchOutcome outcome, std::string_view url);

// A body larger than this gives an empty body rather than exhausting memory.
inline constexpr std::size_t kDefaultBodyCap = std::size_t{1} << 30;

struct FetchOptions {
    std::string method;   // empty means GET; only GET and POST (ignoring case) are sent, as written
    std::string postData; // the body of a POST
    std::string cookies;  // sent as one "Cookie: " line when it holds more than blanks
    // Asked when given: receives the name=value pairs the response sets, "a=1; b=2".
    std::string* receivedCookies = nullptr;
    std::string proxy;                // host:port of an HTTP proxy; direct connection when only blanks
    std::int32_t timeoutSeconds = 90; // the longest wait for the reply; 0 (or less) also means 90
    // Set only on the UI thread: called over and over on the calling thread while it waits, so that the UI
    // port's queued tasks keep running (e.g. `[&ui] { ui.processPending(); }`). Empty: a plain wait.
    std::function<void()> pumpMessages;
    std::string extraHeaders; // request header lines, each ending in CR LF
    std::string userName;     // for the server, when it holds more than blanks
    std::string password;
    // Asked when given: receives the raw header block of the final response, lines ending in CR LF.
    std::string* responseHeaders = nullptr;
    // Let the process-wide cookie store take part even when `cookies` is given. Without `cookies` the store
    // always takes part: it sends the cookies it holds for the host and keeps the ones the response sets.
    bool useSystemCookieStore = false;
    std::size_t bodyCap = kDefaultBodyCap;
    // Asked when given: how the fetch ended.
    FetchOutcome* outcome = nullptr;
};

struct AutomationFetchOptions {
    std::string method;   // empty means GET; sent as written
    std::string postData; // the body, sent with any method when not empty
    std::string cookies;  // sent as a "Cookie: " line when not empty
    // Asked when given: the cookies the response sets are appended to its current content ("; " between).
    std::string* receivedCookies = nullptr;
    std::string proxy;                // host:port of an HTTP proxy; direct connection when empty
    std::int32_t timeoutSeconds = 15; // the time-out of each phase (resolve, connect, send, receive); 0 means 15
    std::string proxyUserName;
    std::string proxyPassword;
    std::string referer; // the referring address; empty means the address itself
    std::size_t bodyCap = kDefaultBodyCap;
    // Asked when given: how the fetch ended.
    FetchOutcome* outcome = nullptr;
};

class HttpClient {
public:
    // One request on a thread of its own; the caller waits at most the time-out, and a request still under
    // way then is cut off at once. The outputs are set only when a reply came back. Safe to call from any
    // number of threads at once. A connection whose exchange ended cleanly is kept for later requests to the
    // same scheme, host, port and proxy from any thread (closed after a minute idle); any other is closed.
    static std::string Fetch(const std::string& url, const FetchOptions& options = {});

    // One request on the calling thread, bounded by the per-phase time-out. The status is not examined: an
    // error page's body is returned like any other.
    static std::string FetchViaAutomation(const std::string& url, const AutomationFetchOptions& options = {});

    // Forgets every cookie of the process-wide store.
    static void clearCookieStore();
};

} // namespace quillop::services

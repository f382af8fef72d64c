#pragma once

// libcurl plumbing shared by the two request operations of the HTTP client; not for use elsewhere.

#include <cstddef>
#include <curl/curl.h>
#include <string>
#include <string_view>

namespace quillop::services::httpdetail {

inline constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
inline constexpr const char* kAcceptList = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                                           "application/x-shockwave-flash, application/vnd.ms-excel, "
                                           "application/vnd.ms-powerpoint, application/msword, */*";
inline constexpr const char* kAcceptLanguage = "zh-cn";
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

// Initialises libcurl once for the process (thread-safe).
void ensureCurlReady();

// The process-wide cookie store that exchanges share. Lives until the process ends, since request threads
// that were abandoned may still be finishing then.
CURLSH* cookieShare();

// The process-wide store of TLS sessions for exchanges that keep the cookie store out, so that a new
// connection to a host already met resumes its session instead of a full handshake.
CURLSH* sessionShare();

// True for an address with "http://" or "https://" (any letter case) or without any scheme; false for
// file://, ftp:// and the rest.
bool isWebAddress(std::string_view url);

// The address libcurl is given: the address's scheme ("http://" or "https://") + host + ":" + port + the
// request target with the bytes HTTP does not allow raw percent-encoded. Empty when the host or the port
// cannot be sent.
std::string transferAddress(std::string_view url);

// `text` safe to place in a header line: CR, LF and NUL written as %0D, %0A, %00.
std::string headerValue(std::string_view text);

// Owns a libcurl header list.
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList();
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    bool add(const std::string& line);
    void clear();
    // Adds each non-empty line of `text` (lines end in LF or CR LF).
    bool addLines(std::string_view text);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Collects one response: the body up to a cap, and the header block of the last response (a redirect or an
// authentication round starts a new block).
struct ResponseSink {
    std::string body;
    std::string headerBlock;
    std::size_t bodyCap = 0;
    bool keepHeaders = false;
    bool overCap = false;
    // Set by applyCommonOptions: the handle whose current address a redirect is checked against.
    CURL* easy = nullptr;
    // The status of the response whose header block is being read.
    long status = 0;
    // An https answer redirected to a plain address; the transfer was stopped there.
    bool downgradeRefused = false;
};

// Why an exchange gave no page, as far as TLS is concerned.
enum class TransportFailure {
    none,
    noAnswer,
    untrustedCertificate,
    wrongHostName,
    expiredCertificate,
    handshakeFailed,
    downgradeRefused
};

// The failure a finished transfer of `easy` ended in (`none` for CURLE_OK).
TransportFailure transportFailureOf(CURL* easy, CURLcode result, const ResponseSink& sink);

// The settings both operations share: HTTP and HTTPS only (redirects too, a bounded number of them, never
// from https to plain), the peer's certificate and name always verified against the system store or the
// one SSL_CERT_FILE / SSL_CERT_DIR name, the user agent, HTTP/1.1, the target sent as given, the proxy or
// none at all, the body cap, and the sink.
bool applyCommonOptions(CURL* easy, const std::string& address, const std::string& proxyAddress, ResponseSink& sink);

// An easy handle driven through a multi handle of its own, so that another thread can wake it out of any wait
// (curl_multi_wakeup is the one call that may come from elsewhere). Kept from one request to the next by a
// request thread: the multi handle's cache keeps the connections that ended cleanly, up to
// `kConnectionsPerTransfer` of them, each for at most `kConnectionMaxIdleSeconds` of idle time.
class Transfer {
public:
    static constexpr long kConnectionsPerTransfer = 6;
    static constexpr long kConnectionMaxIdleSeconds = 60;

    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool ready() const { return multi_ != nullptr && easy_ != nullptr; }
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }

    // Forgets every option, header line and result of the request before; the cached connections stay.
    void prepare();

    // Runs the transfer to its end, or until `stopRequested()` says so after a wake-up. The easy handle is
    // out of the multi handle again afterwards.
    template <typename StopRequested> CURLcode run(StopRequested stopRequested) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
        CURLcode result = CURLE_FAILED_INIT;
        int running = 1;
        while (true) {
            if (curl_multi_perform(multi_, &running) != CURLM_OK) {
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                        result = message->data.result;
                    }
                }
                break;
            }
            if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                break;
            }
            if (stopRequested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        curl_multi_remove_handle(multi_, easy_);
        return result;
    }

    HeaderList headers;
    ResponseSink sink;

private:
    CURLM* multi_;
    CURL* easy_;
};

} // namespace quillop::services::httpdetail

#include "services/http_client.h"

#include "services/http_curl.h"
#include "services/http_request_threads.h"
#include "services/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillop::services {

using namespace httpdetail;

namespace {

constexpr std::int32_t kDefaultFetchTimeoutSeconds = 90;
constexpr std::int32_t kDefaultAutomationTimeoutSeconds = 15;
// How often a pumping caller runs the pump while nothing else happens.
constexpr auto kPumpInterval = std::chrono::milliseconds(10);

enum class ExchangeState { requested, underWay, finished, failed, abandoned };

// One request handed to its worker thread and the reply handed back. Caller and worker share it under its own
// lock; whichever of them is done last releases it.
struct HttpExchangeBlock {
    // The request record: written before the worker starts and only read afterwards.
    std::string url;
    std::string method;
    std::string postData;
    std::string cookies;
    bool wantCookies = false;
    std::string proxy;
    std::string extraHeaders;
    std::string userName;
    std::string password;
    bool wantHeaders = false;
    bool useSystemCookieStore = false;
    std::size_t bodyCap = kDefaultBodyCap;

    std::mutex lock;
    std::condition_variable changed;
    ExchangeState state = ExchangeState::requested;
    // The reply record.
    std::string headerText;
    std::string cookieText;
    std::string body;
    FetchOutcome outcome = FetchOutcome::noAnswer;
    // Recorded while the transfer is under way, so that a caller who gives up can wake it to stop at once.
    CURLM* transfer = nullptr;
};

FetchOutcome outcomeOf(TransportFailure failure) {
    switch (failure) {
    case TransportFailure::none:
        return FetchOutcome::answered;
    case TransportFailure::untrustedCertificate:
        return FetchOutcome::untrustedCertificate;
    case TransportFailure::wrongHostName:
        return FetchOutcome::wrongHostName;
    case TransportFailure::expiredCertificate:
        return FetchOutcome::expiredCertificate;
    case TransportFailure::handshakeFailed:
        return FetchOutcome::handshakeFailed;
    case TransportFailure::downgradeRefused:
        return FetchOutcome::downgradeRefused;
    case TransportFailure::noAnswer:
        break;
    }
    return FetchOutcome::noAnswer;
}

void tellOutcome(FetchOutcome* wanted, FetchOutcome outcome) {
    if (wanted != nullptr) {
        *wanted = outcome;
    }
}

bool holdsMoreThanBlanks(const std::string& text) {
    return !trimBlanks(text).empty();
}

// True when a line of `headerText` is a `name` header (name compared ignoring case).
bool holdsHeaderLine(std::string_view headerText, std::string_view name) {
    std::size_t pos = 0;
    while (pos < headerText.size()) {
        const std::string_view rest = headerText.substr(pos);
        if (rest.size() > name.size() && equalsIgnoreCase(rest.substr(0, name.size()), name) &&
            rest[name.size()] == ':') {
            return true;
        }
        const std::size_t end = headerText.find('\n', pos);
        if (end == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    return false;
}

// The header text of the request: the caller's lines, then Accept, Referer and Accept-Language, each only when
// the text does not hold it yet (looked for ignoring case).
std::string completeHeaderText(const std::string& extraHeaders, const std::string& url) {
    std::string text = extraHeaders;
    if (findTextIgnoreCase(text, "Accept: ") == npos) {
        text += std::string("Accept: ") + kAcceptList + "\r\n";
    }
    if (findTextIgnoreCase(text, "Referer: ") == npos) {
        text += "Referer: " + headerValue(url) + "\r\n";
    }
    if (findTextIgnoreCase(text, "Accept-Language: ") == npos) {
        text += std::string("Accept-Language: ") + kAcceptLanguage + "\r\n";
    }
    return text;
}

bool configureFetch(const HttpExchangeBlock& block, Transfer& transfer) {
    const bool isGet = block.method.empty() || equalsIgnoreCase(block.method, "GET");
    const bool isPost = equalsIgnoreCase(block.method, "POST");
    if (!isGet && !isPost) {
        return false;
    }
    const std::string address = transferAddress(block.url);
    if (address.empty()) {
        return false;
    }
    transfer.prepare();
    CURL* easy = transfer.easy();
    transfer.sink.bodyCap = block.bodyCap;
    transfer.sink.keepHeaders = block.wantHeaders || block.wantCookies;
    const std::string proxy = holdsMoreThanBlanks(block.proxy) ? "http://" + block.proxy : std::string();
    bool ok = applyCommonOptions(easy, address, proxy, transfer.sink);
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, Transfer::kConnectionMaxIdleSeconds) == CURLE_OK;

    if (holdsMoreThanBlanks(block.userName) || holdsMoreThanBlanks(block.password)) {
        const std::string user = holdsMoreThanBlanks(block.userName) ? block.userName : std::string();
        const std::string password = holdsMoreThanBlanks(block.password) ? block.password : std::string();
        ok = ok && curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY) == CURLE_OK;
    }

    // Named either way: a reset handle still holds the share of the request before.
    const bool ownCookies = holdsMoreThanBlanks(block.cookies);
    const bool store = !ownCookies || block.useSystemCookieStore;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SHARE, store ? cookieShare() : sessionShare()) == CURLE_OK;
    if (store) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") == CURLE_OK;
    }

    std::string headerText = completeHeaderText(block.extraHeaders, block.url);
    HeaderList& headers = transfer.headers;
    ok = ok && headers.addLines(headerText);
    if (!holdsHeaderLine(headerText, "Accept")) {
        // "Accept: " stood only inside another header's name: keep libcurl from adding an Accept line.
        ok = ok && headers.add("Accept:");
    }
    if (ownCookies) {
        ok = ok && headers.add("Cookie: " + block.cookies);
    }
    if (isPost) {
        if (!block.postData.empty()) {
            if (findTextIgnoreCase(headerText, "Content-Type: ") == npos) {
                ok = ok && headers.add(std::string("Content-Type: ") + kFormContentType);
            } else if (!holdsHeaderLine(headerText, "Content-Type")) {
                // The text names it only inside another header ("X-Content-Type: "): no type line goes out,
                // not even libcurl's own.
                ok = ok && headers.add("Content-Type:");
            }
            // libcurl writes this same length line itself, and leaves it out when a redirect turns the request
            // into a GET; only a length line of the caller's own makes it go in the list, as a second one.
            if (holdsHeaderLine(headerText, "Content-Length")) {
                ok = ok && headers.add("Content-Length: " + std::to_string(block.postData.size()));
            }
        } else {
            // An empty body goes out without any length or type line; these keep libcurl from adding its own.
            ok = ok && headers.add("Content-Type:") && headers.add("Content-Length:");
        }
        ok = ok && headers.add("Expect:");
        ok = ok && curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(block.postData.size())) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, block.postData.data()) == CURLE_OK;
    }
    if (!block.method.empty() && block.method != "GET" && block.method != "POST") {
        ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, block.method.c_str()) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    return ok;
}

// The waiting caller is woken after the lock is let go, so that it does not wake only to wait for the lock;
// the block outlives the notification, as the worker's job holds it.
void finishFailed(HttpExchangeBlock& block) {
    {
        std::lock_guard guard(block.lock);
        block.transfer = nullptr;
        if (block.state == ExchangeState::abandoned) {
            return;
        }
        block.state = ExchangeState::failed;
    }
    block.changed.notify_one();
}

void exchange(HttpExchangeBlock& block, RequestThread& thread) {
    Transfer* transfer = thread.transfer();
    if (transfer == nullptr || !configureFetch(block, *transfer)) {
        thread.releaseUnused();
        finishFailed(block);
        return;
    }
    bool abandonedEarly = false;
    {
        std::lock_guard guard(block.lock);
        abandonedEarly = block.state == ExchangeState::abandoned;
        if (!abandonedEarly) {
            block.transfer = transfer->multi();
            block.state = ExchangeState::underWay;
        }
    }
    if (abandonedEarly) {
        thread.releaseUnused();
        return;
    }
    const CURLcode result = transfer->run([&block] {
        std::lock_guard guard(block.lock);
        return block.state == ExchangeState::abandoned;
    });
    long status = 0;
    curl_easy_getinfo(transfer->easy(), CURLINFO_RESPONSE_CODE, &status);
    const bool overCap = transfer->sink.overCap || result == CURLE_FILESIZE_EXCEEDED;
    const TransportFailure failure = transportFailureOf(transfer->easy(), result, transfer->sink);
    // A read that fails after the reply began ends the body; what came so far is the body.
    const bool replied = !overCap && failure != TransportFailure::downgradeRefused &&
                         (result == CURLE_OK || (status > 0 && result != CURLE_ABORTED_BY_CALLBACK));
    std::string headerText;
    std::string cookieText;
    std::string body;
    if (replied) {
        if (block.wantHeaders) {
            headerText = transfer->sink.headerBlock;
        }
        if (block.wantCookies) {
            cookieText = cookieTextOf(transfer->sink.headerBlock);
        }
        body = std::move(transfer->sink.body);
    }
    const bool clean = result == CURLE_OK && !overCap;

    std::unique_lock guard(block.lock);
    block.transfer = nullptr;
    if (block.state == ExchangeState::abandoned) {
        guard.unlock();
        thread.release(false);
        return;
    }
    // Only a connection whose exchange ran to its clean end serves another request; the rest are closed here.
    // The thread is idle again before the caller can see the reply, so that the caller's next request finds
    // it, and no caller can abandon the exchange meanwhile.
    thread.release(clean);
    if (replied) {
        block.headerText = std::move(headerText);
        block.cookieText = std::move(cookieText);
        block.body = std::move(body);
        block.outcome = FetchOutcome::answered;
    } else {
        block.outcome = outcomeOf(failure);
    }
    block.state = replied ? ExchangeState::finished : ExchangeState::failed;
    guard.unlock();
    block.changed.notify_one();
}

void runExchange(HttpExchangeBlock& block, RequestThread& thread) {
    try {
        exchange(block, thread);
    } catch (...) {
        finishFailed(block);
    }
}

// Requests to the same origin may share a connection; a TLS connection never serves a plain request.
std::string originOf(const std::string& url, const std::string& proxy) {
    std::string origin = UrlScheme(url) + UrlHost(url) + ":" + std::to_string(UrlPort(url));
    if (holdsMoreThanBlanks(proxy)) {
        origin += " via " + proxy;
    }
    return origin;
}

bool replyReady(const HttpExchangeBlock& block) {
    return block.state == ExchangeState::finished || block.state == ExchangeState::failed;
}

// Under the block's lock: the caller no longer wants the reply, and a transfer still under way stops at once
// (its thread cleans up after itself).
void abandon(HttpExchangeBlock& block) {
    if (block.state == ExchangeState::finished || block.state == ExchangeState::failed) {
        return;
    }
    block.state = ExchangeState::abandoned;
    if (block.transfer != nullptr) {
        curl_multi_wakeup(block.transfer);
    }
}

std::chrono::milliseconds fetchWaitLimit(std::int32_t timeoutSeconds) {
    const std::int64_t seconds = timeoutSeconds > 0 ? timeoutSeconds : kDefaultFetchTimeoutSeconds;
    return std::chrono::milliseconds(seconds * 1000);
}

} // namespace

bool isSecureConnectionFailure(FetchOutcome outcome) {
    return outcome != FetchOutcome::answered && outcome != FetchOutcome::noAnswer;
}

std::string secureConnectionFailureText(FetchOutcome outcome, std::string_view url) {
    std::string reason;
    switch (outcome) {
    case FetchOutcome::untrustedCertificate:
        reason = QL_GBK("证书不受信任");
        break;
    case FetchOutcome::wrongHostName:
        reason = QL_GBK("证书与主机名不符");
        break;
    case FetchOutcome::expiredCertificate:
        reason = QL_GBK("证书已过期");
        break;
    case FetchOutcome::handshakeFailed:
        reason = QL_GBK("握手失败");
        break;
    case FetchOutcome::downgradeRefused:
        reason = QL_GBK("拒绝转到非加密地址");
        break;
    case FetchOutcome::answered:
    case FetchOutcome::noAnswer:
        return {};
    }
    return QL_GBK("安全连接失败：") + reason + " " + UrlHost(url);
}

std::string HttpClient::Fetch(const std::string& url, const FetchOptions& options) {
    tellOutcome(options.outcome, FetchOutcome::noAnswer);
    if (!isWebAddress(url)) {
        return {};
    }
    ensureCurlReady();
    std::shared_ptr<HttpExchangeBlock> block;
    try {
        block = std::make_shared<HttpExchangeBlock>();
        block->url = url;
        block->method = options.method;
        block->postData = options.postData;
        block->cookies = options.cookies;
        block->wantCookies = options.receivedCookies != nullptr;
        block->proxy = options.proxy;
        block->extraHeaders = options.extraHeaders;
        block->userName = options.userName;
        block->password = options.password;
        block->wantHeaders = options.responseHeaders != nullptr;
        block->useSystemCookieStore = options.useSystemCookieStore;
        block->bodyCap = options.bodyCap;
    } catch (...) {
        return {};
    }
    std::string origin;
    try {
        origin = originOf(url, options.proxy);
    } catch (...) {
        return {};
    }
    if (!startOnRequestThread(std::move(origin), [block](RequestThread& thread) { runExchange(*block, thread); })) {
        return {};
    }

    const auto deadline = std::chrono::steady_clock::now() + fetchWaitLimit(options.timeoutSeconds);
    std::unique_lock guard(block->lock);
    if (!options.pumpMessages) {
        block->changed.wait_until(guard, deadline, [&] { return replyReady(*block); });
    } else {
        while (!replyReady(*block) && std::chrono::steady_clock::now() < deadline) {
            guard.unlock();
            try {
                options.pumpMessages();
            } catch (...) {
                // The pump's failure is the caller's own; the request must not outlive the wait all the same.
                guard.lock();
                abandon(*block);
                throw;
            }
            guard.lock();
            const auto next = std::min(deadline, std::chrono::steady_clock::now() + kPumpInterval);
            block->changed.wait_until(guard, next, [&] { return replyReady(*block); });
        }
    }

    if (block->state == ExchangeState::finished) {
        if (options.responseHeaders != nullptr) {
            *options.responseHeaders = std::move(block->headerText);
        }
        if (options.receivedCookies != nullptr) {
            *options.receivedCookies = std::move(block->cookieText);
        }
        tellOutcome(options.outcome, FetchOutcome::answered);
        return std::move(block->body);
    }
    if (block->state == ExchangeState::failed) {
        tellOutcome(options.outcome, block->outcome);
    }
    abandon(*block);
    return {};
}

std::string HttpClient::FetchViaAutomation(const std::string& url, const AutomationFetchOptions& options) {
    tellOutcome(options.outcome, FetchOutcome::noAnswer);
    if (!isWebAddress(url)) {
        return {};
    }
    ensureCurlReady();
    const std::string address = transferAddress(url);
    if (address.empty()) {
        return {};
    }
    ResponseSink sink;
    HeaderList headers;
    // Declared after what it points to, so that it is cleaned up first.
    const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        return {};
    }
    CURL* easy = handle.get();
    std::string body;
    try {
        const std::string method = options.method.empty() ? std::string("GET") : options.method;
        const std::string& referer = options.referer.empty() ? url : options.referer;
        const std::int64_t seconds =
            options.timeoutSeconds > 0 ? options.timeoutSeconds : kDefaultAutomationTimeoutSeconds;

        sink.bodyCap = options.bodyCap;
        sink.keepHeaders = options.receivedCookies != nullptr;
        const std::string proxy = options.proxy.empty() ? std::string() : "http://" + options.proxy;
        bool ok = applyCommonOptions(easy, address, proxy, sink);
        if (!options.proxy.empty() && !options.proxyUserName.empty()) {
            ok = ok && curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, options.proxyUserName.c_str()) == CURLE_OK;
            ok = ok && curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, options.proxyPassword.c_str()) == CURLE_OK;
            ok = ok && curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY) == CURLE_OK;
        }
        // Cookies live for the one request (across its redirects), as with the request object's own store.
        ok = ok && curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") == CURLE_OK;
        // Resolving and connecting, then sending and receiving, are each bounded by the phase time-out; a
        // transfer that moves no byte for that long has timed out.
        ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(seconds * 1000)) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds)) == CURLE_OK;

        ok = ok && headers.add("Referer: " + headerValue(referer));
        ok = ok && headers.add(std::string("Accept: ") + kAcceptList);
        ok = ok && headers.add(std::string("Accept-Language: ") + kAcceptLanguage);
        ok = ok && headers.add(std::string("Content-Type: ") + kFormContentType);
        if (!options.cookies.empty()) {
            ok = ok && headers.add("Cookie: " + options.cookies);
        }
        ok = ok && headers.add("Expect:");
        ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;

        if (!options.postData.empty() || equalsIgnoreCase(method, "POST")) {
            ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                        static_cast<curl_off_t>(options.postData.size())) == CURLE_OK;
            ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, options.postData.data()) == CURLE_OK;
        } else if (equalsIgnoreCase(method, "HEAD")) {
            ok = ok && curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
        }
        // A body makes libcurl send POST: any other method, GET with a body included, is named outright.
        if (method != "POST" && (method != "GET" || !options.postData.empty())) {
            ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
        }

        ok = ok && curl_easy_setopt(easy, CURLOPT_SHARE, sessionShare()) == CURLE_OK;
        const CURLcode result = ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
        if (result == CURLE_OK && !sink.overCap) {
            body = std::move(sink.body);
            if (options.receivedCookies != nullptr) {
                appendCookieText(sink.headerBlock, *options.receivedCookies);
            }
            tellOutcome(options.outcome, FetchOutcome::answered);
        } else if (!sink.overCap) {
            tellOutcome(options.outcome, outcomeOf(transportFailureOf(easy, result, sink)));
        }
    } catch (...) {
        body.clear();
    }
    return body;
}

void HttpClient::clearCookieStore() {
    ensureCurlReady();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return;
    }
    curl_easy_setopt(easy, CURLOPT_SHARE, cookieShare());
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(easy);
}

} // namespace quillop::services

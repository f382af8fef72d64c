/*
 * Prepares libcurl transfers, collects what they receive and sorts how they end.
 * applyCommonOptions ties an easy handle to a ResponseSink, which receiveHeader and receiveBody
 * fill while the transfer runs; either callback stops it by returning fewer bytes than it was
 * given. transportFailureOf then weighs the sink's downgrade flag together with libcurl's result
 * code. Handles on different threads can meet in two process-wide shares, both guarded by one
 * array of mutexes. A reused Transfer goes through prepare first, then gets its body cap and
 * options, since prepare wipes both.
 */
#include "services/http_curl.h"

#include "services/http_address.h"
#include "services/openssl_lifetime.h"
#include "services/text.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <openssl/x509_vfy.h>

namespace quillop::services::httpdetail {

namespace {

// One redirect more than this ends the transfer with an error, which transportFailureOf reports as
// noAnswer.
constexpr long kMaxRedirects = 10;

// Deliberately never freed: see cookieShare().
std::mutex* shareLocks() {
    // One mutex for each kind of data libcurl can share, indexed by that kind. The cookie share
    // and the session share use the same array, so their TLS session accesses also wait for each
    // other.
    static std::mutex* locks = new std::mutex[CURL_LOCK_DATA_LAST];
    return locks;
}

// The access kind is ignored: readers take the mutex exclusively too, so unlockShare need not know
// which kind of lock it releases.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    shareLocks()[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
    shareLocks()[data].unlock();
}

// Capitals, colons, brackets and non-ASCII bytes fail here, and transferAddress gives an empty
// address for a host that holds one.
bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool isSchemeByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<ResponseSink*>(userData);
    const std::size_t n = size * count;
    // The subtraction cannot wrap, because this check keeps the body at or below the cap. With a
    // cap of 10 and 8 bytes stored, 2 more fit and 3 stop the transfer. The sink's default cap of
    // 0 refuses any content.
    if (n > sink->bodyCap - sink->body.size()) {
        sink->overCap = true;
        return 0;
    }
    // No exception may travel through libcurl's C frames, so running out of memory is caught and
    // recorded as an over-long body.
    try {
        sink->body.append(data, n);
    } catch (...) {
        sink->overCap = true;
        return 0;
    }
    return n;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
    });
}

// True when `line` is the Location header of a redirect that would take an https exchange to a plain
// address. Relative and "//host" locations keep the scheme and are fine.
bool isRedirectToPlain(CURL* easy, std::string_view line) {
    if (easy == nullptr || !startsWithIgnoreCase(line, "location:")) {
        return false;
    }
    char* current = nullptr;
    // The effective address is that of the hop now being answered, not the one first asked for, so
    // a chain from http to https and back to http is caught at its second redirect.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr ||
        !startsWithIgnoreCase(current, "https:")) {
        return false;
    }
    // Nine is the length of "location:", which the prefix check above has found at the start of
    // the line.
    std::string_view target = line.substr(9);
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) {
        target.remove_prefix(1);
    }
    return startsWithIgnoreCase(target, "http:");
}

// A share of TLS sessions, and of cookies too when asked; never freed (see cookieShare()).
CURLSH* newShare(bool cookies) {
    ensureCurlReady();
    shareLocks();
    CURLSH* share = curl_share_init();
    if (share != nullptr) {
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (cookies) {
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
    }
    return share;
}

// The trust the environment names: libcurl as built here does not read these variables itself.
std::string environmentPath(const char* name) {
    // An unset variable and an empty one look alike to applyCommonOptions, which skips both.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<ResponseSink*>(userData);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    // In "HTTP/1.1 302 Found" the blank is at index 8, so the three characters from index 9 give
    // 302. The status is kept because only a Location line under a 3xx status is checked for a
    // downgrade.
    if (line.starts_with("HTTP/")) {
        const std::size_t blank = line.find(' ');
        sink->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    } else if (sink->status >= 300 && sink->status < 400 && isRedirectToPlain(sink->easy, line)) {
        sink->downgradeRefused = true;
        return 0;
    }
    if (!sink->keepHeaders) {
        return n;
    }
    try {
        // Each status line starts the block afresh, so the headers of an interim reply or a
        // followed redirect are dropped and those of the last response remain.
        if (line.starts_with("HTTP/")) {
            sink->headerBlock.clear();
        }
        // The block's lines end in CR LF whatever the server sent, as the callers split it at CR LF.
        std::string_view content = line;
        if (content.ends_with('\n')) {
            content.remove_suffix(1);
        }
        if (content.ends_with('\r')) {
            content.remove_suffix(1);
        }
        sink->headerBlock.append(content);
        sink->headerBlock.append("\r\n");
    } catch (...) {
        return 0;
    }
    return n;
}

} // namespace

void ensureCurlReady() {
    // The local static makes concurrent first callers wait until both steps are done.
    // keepOpenSslUntilExit runs ahead of curl_global_init, whose default flags also set up the TLS
    // library.
    static const bool ready = [] {
        keepOpenSslUntilExit();
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    (void)ready;
}

CURLSH* cookieShare() {
    // Built by the first caller and the same handle from then on. A null from newShare is kept as
    // well, so later calls do not try again; sessionShare behaves alike.
    static CURLSH* const share = newShare(true);
    return share;
}

CURLSH* sessionShare() {
    static CURLSH* const share = newShare(false);
    return share;
}

bool isWebAddress(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") {
        return true;
    }
    const std::string_view scheme = url.substr(0, colon);
    const bool looksLikeScheme = ((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')) &&
                                 std::all_of(scheme.begin(), scheme.end(), isSchemeByte);
    return !looksLikeScheme || equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https");
}

std::string transferAddress(std::string_view url) {
    const std::string host = UrlHost(url);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostByte)) {
        return {};
    }
    const bool https = UrlIsHttps(url);
    std::int32_t port = UrlPort(url);
    // Port 0 stands for the scheme's default. The port is always written out, so host "h" over
    // https becomes "h:443"; a negative port or one above 65535 gives an empty address.
    if (port == 0) {
        port = https ? 443 : 80;
    }
    if (port < 1 || port > 65535) {
        return {};
    }
    return UrlScheme(url) + host + ":" + std::to_string(port) + encodeRequestTarget(UrlPath(url));
}

// A raw CR or LF would end the header line early, and a NUL would cut it short, as HeaderList::add
// passes a C string. A "%" already in the text stays as it is, so the result cannot be decoded
// unambiguously.
std::string headerValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        case '\0':
            out += "%00";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// libcurl does not copy a header list set on a handle, so this object must outlive the transfer
// that uses it.
HeaderList::~HeaderList() {
    curl_slist_free_all(list_);
}

bool HeaderList::add(const std::string& line) {
    // A failed append returns null and leaves the old list intact, so list_ is replaced only on
    // success; otherwise the earlier lines would leak.
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) {
        return false;
    }
    list_ = grown;
    return true;
}

void HeaderList::clear() {
    curl_slist_free_all(list_);
    list_ = nullptr;
}

// "A: 1\r\n\r\nB:\r\n" adds "A: 1" and "B;", passing over the blank line. On a false return the
// lines before the failing one are already in the list.
bool HeaderList::addLines(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            pos = end + 1;
            continue;
        }
        // libcurl reads "Name:" with nothing after it as "leave this header out"; "Name;" sends it empty.
        const std::size_t colon = line.find(':');
        const bool emptyValue =
            colon != std::string_view::npos && line.find_first_not_of(" \t", colon + 1) == std::string_view::npos;
        if (!add(emptyValue ? std::string(line.substr(0, colon)) + ";" : std::string(line))) {
            return false;
        }
        pos = end + 1;
    }
    return true;
}

// The first option that fails makes the rest be skipped, and false means the handle is only partly
// set up. libcurl copies the strings but keeps the address of `sink`, which must therefore stay in
// place until the transfer ends. Its bodyCap has to be set before this call.
bool applyCommonOptions(CURL* easy, const std::string& address, const std::string& proxyAddress, ResponseSink& sink) {
    sink.easy = easy;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, address.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // A redirect from https to plain is stopped by the header callback.
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    const std::string caFile = environmentPath("SSL_CERT_FILE");
    const std::string caDirectory = environmentPath("SSL_CERT_DIR");
    // With no file or folder named, the option is left alone and libcurl's default trust store
    // applies.
    if (!caFile.empty()) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK;
    }
    if (!caDirectory.empty()) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, caDirectory.c_str()) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a process with
    // several threads.
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    // Dot segments and the like are the server's business, as with any request sent as written.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    // An empty proxy also keeps the http_proxy family of environment variables out.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, proxyAddress.c_str()) == CURLE_OK;
    // Turns down a reply whose announced length is above the cap before its body is read;
    // receiveBody still counts, for replies that announce no length.
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.bodyCap)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink) == CURLE_OK;
    return ok;
}

TransportFailure transportFailureOf(CURL* easy, CURLcode result, const ResponseSink& sink) {
    // Checked before the result code, because stopping in the header callback surfaces only as a
    // general write error, which would otherwise count as noAnswer.
    if (sink.downgradeRefused) {
        return TransportFailure::downgradeRefused;
    }
    switch (result) {
    case CURLE_OK:
        return TransportFailure::none;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = X509_V_OK;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        // A certificate whose validity has not begun yet is reported as expired too.
        if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID) {
            return TransportFailure::expiredCertificate;
        }
        // libcurl checks the name itself once the chain is trusted, and records a failed check as "unspecified".
        if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED || verify == X509_V_ERR_HOSTNAME_MISMATCH) {
            return TransportFailure::wrongHostName;
        }
        return TransportFailure::untrustedCertificate;
    }
    // A CA file that cannot be loaded, such as a bad SSL_CERT_FILE, lands here although the
    // server's certificate was never judged.
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return TransportFailure::untrustedCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return TransportFailure::handshakeFailed;
    // Time-outs, failed connections, too many redirects, a body over the cap and a stop requested
    // through run all end up here.
    default:
        return TransportFailure::noAnswer;
    }
}

// Either handle can be null after a failure, and prepare and run use them unchecked, so ready()
// has to be asked first.
Transfer::Transfer() : multi_(curl_multi_init()), easy_(curl_easy_init()) {
    if (multi_ != nullptr) {
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kConnectionsPerTransfer);
    }
}

Transfer::~Transfer() {
    // The easy handle goes first: it may still name the multi handle's connections.
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
    }
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

void Transfer::prepare() {
    // This libcurl loses the cookie file list on a reset instead of freeing it; a null file frees it (and
    // leaves a shared cookie store as it is).
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(easy_);
    // Freed only after the reset, when the easy handle no longer points at the list.
    headers.clear();
    // The new sink has a cap of 0, keeps no headers and names no handle, so the cap and
    // keepHeaders must be set again for each request.
    sink = ResponseSink{};
}

} // namespace quillop::services::httpdetail

/*
 * Picks the party a request is meant for from its host name and passes back that party's Answer.
 * The control host is split off first, and everything else goes through one dispatch step and is
 * then logged with the status that step produced. Control requests act on the same gateway and log
 * that the other hosts use, so a failure rule set there applies to later gateway calls, and
 * reading the log does not add to it.
 */
#include "router.h"

#include "hosts.h"
#include "marketplace_pages.h"
#include "pictures.h"
#include "query.h"
#include "vendor_service.h"

namespace quillop::sandbox {

namespace {

Answer plain(int status, std::string body, std::string type = "text/plain; charset=utf-8") {
    return {status, std::move(type), std::move(body), {}, {}};
}

// "shop12" -> 12; 0 for any other name.
int shopNumber(std::string_view host) {
    // The bare word "shop" has no number, and the length limit leaves at most five digits, so the
    // sum below stays under 100000 and cannot overflow an int.
    if (!host.starts_with("shop") || host.size() == 4 || host.size() > 9) {
        return 0;
    }
    int number = 0;
    for (char c : host.substr(4)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        // For "shop12" the number goes 0, then 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

// The catalog is held by reference, so it must outlive the router. The credentials document is
// kept as the router's own string.
Router::Router(const Catalog& catalog, const std::vector<SandboxCredential>& credentials,
               std::string credentialsDocument)
    : catalog_(catalog), credentialsDocument_(std::move(credentialsDocument)), gateway_(catalog, credentials) {}

Answer Router::handle(std::string_view hostHeader, std::string_view method, std::string_view target,
                      std::string_view decodedPath) {
    const std::string host = hostNameOf(hostHeader);
    // A request whose host yields no name is treated as one for the control host, and so is not
    // logged either.
    if (host.empty() || host == controlHost) {
        return control(method, target, decodedPath);
    }
    Answer answer = route(host, method, target, decodedPath);
    // Logging comes after routing because the status, key and outcome are known only then. Refused
    // methods and unknown hosts are logged too.
    log_.add({host, std::string(method), std::string(target), answer.status, answer.appKey, answer.outcome});
    return answer;
}

Answer Router::route(const std::string& host, std::string_view method, std::string_view target,
                     std::string_view decodedPath) {
    // This check comes before any host is looked at, so POST is refused for all the parties; only
    // the control host, handled earlier, accepts it.
    if (method != "GET" && method != "HEAD") {
        return plain(405, "method not allowed\n");
    }
    if (host == vendorHost) {
        // Only the document's own paths are blocked when it is switched off; other vendor paths
        // still reach vendorAnswer.
        if (!servesCredentialsDocument_ && isCredentialsDocumentPath(decodedPath)) {
            return notFound();
        }
        return vendorAnswer(decodedPath, credentialsDocument_);
    }
    if (host == gatewayHost) {
        // The gateway gets the raw target, not the decoded path, because its parameters have to be
        // split before they are decoded.
        return decodedPath == "/router/rest" ? gateway_.answer(target) : notFound();
    }
    if (host == itemPageHost || host == mallItemPageHost) {
        return itemPage(catalog_, decodedPath, parseQuery(target), host == mallItemPageHost);
    }
    // The suffix test lets any host name with that ending serve pictures, while the other picture
    // host must match exactly.
    if (host.ends_with(pictureSpaceSuffix) || host == otherPictureHost) {
        return pictureAnswer(decodedPath);
    }
    if (host == shortLinkHost) {
        return shortLink(decodedPath);
    }
    // Shop hosts are tried after the fixed names. A name that is not a shop's gives number 0 and
    // is looked up like any other number; when no shop is found, the request ends in the not-found
    // answer below.
    if (const CatalogShop* shop = catalog_.findShop(shopNumber(host))) {
        return shopPage(catalog_, *shop, decodedPath, parseQuery(target));
    }
    return notFound();
}

// Two forms of short link share one lookup: "/h.KEY" answers with a redirect, "/p.KEY" with a page
// holding a link. What follows the three-character prefix is the key for findItem.
Answer Router::shortLink(std::string_view decodedPath) const {
    const bool redirects = decodedPath.starts_with("/h.");
    // The prefix is tested before substr(3) runs, since substr would throw on a path shorter than
    // three characters, such as "/".
    const CatalogItem* item =
        redirects || decodedPath.starts_with("/p.") ? catalog_.findItem(decodedPath.substr(3)) : nullptr;
    if (item == nullptr) {
        return notFound();
    }
    const std::string address = catalog_.itemPageAddress(*item);
    if (redirects) {
        return plain(302, address);
    }
    // "&amp;" is "&" escaped for HTML, so a client has to unescape the link before following it.
    // The address must already hold a "?" for the added parameter to be valid.
    return plain(200, "<html><body><a href=\"" + address + "&amp;spm=share\">open</a></body></html>\r\n",
                 "text/html; charset=GBK");
}

Answer Router::control(std::string_view method, std::string_view target, std::string_view decodedPath) {
    const bool get = method == "GET" || method == "HEAD";
    if (get && decodedPath == "/log") {
        return plain(200, log_.text());
    }
    if (method == "POST" && decodedPath == "/log/reset") {
        log_.clear();
        return plain(200, "ok\n");
    }
    // Until setConnectionCount has supplied a function, this endpoint falls through to the 404 at
    // the end; calling an empty std::function would throw.
    if (get && decodedPath == "/connections" && connectionCount_) {
        return plain(200, std::to_string(connectionCount_()) + "\n");
    }
    if (get && decodedPath == "/catalog") {
        return plain(200, catalog_.summaryText(), "text/tab-separated-values; charset=utf-8");
    }
    if (get && decodedPath == "/list.txt") {
        return plain(200, catalog_.listFileText(), "text/plain; charset=GBK");
    }
    if (method == "POST" && decodedPath == "/fail") {
        const auto query = parseQuery(target);
        // Both pointers lead into `query`, which therefore has to stay alive to the end of this
        // block.
        const std::string* key = findParameter(query, "key");
        const std::string* mode = findParameter(query, "mode");
        if (!key || key->empty() || !mode) {
            return plain(400, "expected key=APPKEY&mode=always|isv|N|off\n");
        }
        // "off" is handled before parsing because it is no failure rule: it passes an empty
        // optional for the key instead of a rule.
        if (*mode == "off") {
            gateway_.setFailure(*key, std::nullopt);
            return plain(200, "ok\n");
        }
        auto rule = parseFailureRule(*mode);
        if (!rule) {
            return plain(400, "mode must be always, isv, a number of calls a second, or off\n");
        }
        gateway_.setFailure(*key, rule);
        return plain(200, "ok\n");
    }
    if (get && decodedPath == "/") {
        const int port = catalog_.settings().port;
        return plain(200, "quillop-sandbox\n"
                          "vendor service   http://" +
                              hostAddress(vendorHost, port) +
                              "/qzmv_api/\n"
                              "gateway          http://" +
                              hostAddress(gatewayHost, port) +
                              "/router/rest\n"
                              "item pages       http://" +
                              hostAddress(itemPageHost, port) +
                              "/item.htm?id=ID\n"
                              "mall item pages  http://" +
                              hostAddress(mallItemPageHost, port) +
                              "/item.htm?id=ID\n"
                              "shops            http://shop1.localhost:" +
                              std::to_string(port) + "/ .. shop" + std::to_string(catalog_.shops().size()) +
                              "\n"
                              "pictures         http://" +
                              hostAddress(pictureHost, port) + "/ and http://" + hostAddress(otherPictureHost, port) +
                              "/\n"
                              "control          GET /log, POST /log/reset, GET /catalog, GET /list.txt, "
                              "POST /fail?key=K&mode=always|isv|N|off, GET /connections\n");
    }
    return plain(404, "no such control endpoint\n");
}

} // namespace quillop::sandbox

#include "services/http_address.h"

#include "services/text.h"

#include <cstring>

namespace quillop::services {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Where the host begins: right after a leading "https://" or "http://" (any letter case), else right after
// the first "http://", or at the first character.
std::size_t hostStart(std::string_view url) {
    if (startsWithIgnoreCase(url, kHttpsScheme)) {
        return kHttpsScheme.size();
    }
    if (startsWithIgnoreCase(url, kHttpScheme)) {
        return kHttpScheme.size();
    }
    const std::size_t scheme = findText(url, kHttpScheme);
    return scheme == npos ? 0 : scheme + kHttpScheme.size();
}

bool allowedRawInTarget(unsigned char b) {
    if (b <= 0x20 || b >= 0x7F) {
        return false;
    }
    return std::strchr("\"<>\\^`{|}", b) == nullptr;
}

} // namespace

std::string UrlHost(std::string_view url, bool keepPort) {
    const std::size_t start = hostStart(url);
    std::string_view host = url.substr(start);
    const std::size_t slash = findText(host, "/");
    if (slash != npos) {
        host = host.substr(0, slash);
    }
    if (!keepPort) {
        const std::size_t colon = findText(host, ":");
        if (colon != npos) {
            host = host.substr(0, colon);
        }
    }
    return asciiLower(host);
}

std::string UrlPath(std::string_view url) {
    // The path is looked for from where the host begins: a search from the start of the address would find a
    // host such as "t" or "p" inside the scheme and cut the path in the wrong place.
    const std::size_t slash = findText(url, "/", hostStart(url));
    return slash == npos ? std::string("/") : std::string(url.substr(slash));
}

bool UrlIsHttps(std::string_view url) {
    return startsWithIgnoreCase(url, kHttpsScheme);
}

std::string UrlScheme(std::string_view url) {
    return UrlIsHttps(url) ? std::string(kHttpsScheme) : std::string(kHttpScheme);
}

std::int32_t UrlPort(std::string_view url) {
    const std::string host = UrlHost(url, true);
    const std::size_t colon = findText(host, ":");
    if (colon == npos) {
        return UrlIsHttps(url) ? 443 : 80;
    }
    const double number = leadingNumber(std::string_view(host).substr(colon + 1));
    if (number >= 2147483647.0) {
        return 2147483647;
    }
    if (number <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<std::int32_t>(number);
}

std::string TextBetween(std::string_view text, std::string_view left, std::string_view right) {
    std::size_t begin = 0;
    if (!left.empty()) {
        const std::size_t at = findText(text, left);
        if (at == npos) {
            return {};
        }
        begin = at + left.size();
    }
    if (right.empty()) {
        return std::string(text.substr(begin));
    }
    const std::size_t end = findText(text, right, begin);
    if (end == npos) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

std::string encodeRequestTarget(std::string_view target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (char c : target) {
        const auto b = static_cast<unsigned char>(c);
        if (allowedRawInTarget(b)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

} // namespace quillop::services

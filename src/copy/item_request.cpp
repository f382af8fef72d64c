#include "copy/item_request.h"

#include "services/clock.h"
#include "services/http_address.h"
#include "services/md5.h"

#include <algorithm>
#include <cstdio>

namespace quillop::copy {

namespace {

std::string twoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

// The bytes the HTTP stack or the gateway would take for something else: "#" starts a fragment, "&" ends a
// value, "+" and "%" are decoded. Everything else goes out as it is, and the wire escaping does the rest.
std::string encodeValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '#' || c == '%' || c == '&' || c == '+') {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::string requestTimestamp(const std::tm& local) {
    return std::to_string(local.tm_year + 1900) + "-" + twoDigits(local.tm_mon + 1) + "-" + twoDigits(local.tm_mday) +
           " " + twoDigits(local.tm_hour) + ":" + twoDigits(local.tm_min) + ":" + twoDigits(local.tm_sec);
}

std::string signParameters(const std::vector<RequestParameter>& parameters, std::string_view appSecret) {
    std::string signedBytes(appSecret);
    for (const auto& parameter : parameters) {
        signedBytes += parameter.name;
        signedBytes += parameter.value;
    }
    signedBytes += appSecret;
    return services::md5UpperHex(signedBytes);
}

std::string buildItemRequestUrl(std::string_view itemId, const shell::AppCredential& credential,
                                std::string_view gatewayHost, std::string_view timestamp) {
    if (credential.appKey.empty() || credential.appSecret.empty()) {
        return {};
    }
    std::vector<RequestParameter> parameters{
        {"fields", std::string(itemFieldList)},
        {"num_iid", std::string(itemId)},
        {"app_key", credential.appKey},
        {"format", "xml"},
        {"sign_method", "md5"},
        {"v", "2.0"},
        {"method", "taobao.item.get"},
        {"session", ""},
        {"timestamp", std::string(timestamp)},
    };
    // std::string compares its bytes as unsigned char, a prefix first.
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const RequestParameter& a, const RequestParameter& b) { return a.name < b.name; });
    std::erase_if(parameters, [](const RequestParameter& p) { return p.name.empty() || p.value.empty(); });

    // A gateway given with its scheme keeps it; a bare host is reached over plain HTTP.
    std::string url = services::UrlIsHttps(gatewayHost) || gatewayHost.starts_with("http://") ? std::string()
                                                                                              : std::string("http://");
    url += gatewayHost;
    url += itemRequestPath;
    url += '?';
    for (const auto& parameter : parameters) {
        url += parameter.name;
        url += '=';
        url += encodeValue(parameter.value);
        url += '&';
    }
    url += "sign=";
    url += signParameters(parameters, credential.appSecret);
    return url;
}

std::string buildItemRequestUrl(std::string_view itemId, const shell::AppCredential& credential,
                                std::string_view gatewayHost) {
    return buildItemRequestUrl(itemId, credential, gatewayHost, requestTimestamp(services::clock().localNow()));
}

} // namespace quillop::copy

/*
 * Reads the addresses of the outside services from an ini text over compiled defaults.
 * loadHostSettings starts from defaultHostSettings and overwrites just the fields whose key has a
 * non-empty value; host values pass through splitHostSetting, so scheme and host change together.
 */
#include "shell/host_settings.h"

#include "services/file_io.h"
#include "services/http_address.h"
#include "services/profile_file.h"
#include "services/text.h"

#include <algorithm>

namespace quillop::shell {

std::string hostSettingsPath(std::string_view runDirectory) {
    return std::string(runDirectory) + "/options/hosts.ini";
}

void splitHostSetting(std::string_view value, std::string& scheme, std::string& host) {
    const std::size_t separator = services::findText(value, "://");
    scheme = services::UrlScheme(value);
    if (separator == services::npos) {
        host = std::string(value);
        return;
    }
    const std::string_view rest = value.substr(separator + 3);
    host = std::string(rest.substr(0, std::min(rest.size(), services::findText(rest, "/"))));
}

HostSettings defaultHostSettings() {
    HostSettings s;
    s.apiGatewayScheme = "https://";
    s.itemPageScheme = "https://";
    s.mallItemPageScheme = "https://";
    return s;
}

HostSettings loadHostSettings(std::string_view gbkPath) {
    HostSettings s = defaultHostSettings();
    std::string text;
    if (!services::readWholeFile(gbkPath, text)) {
        return s;
    }
    auto take = [&](std::string_view section, std::string_view key, std::string& field) {
        if (auto v = services::profileValue(text, section, key); v && !v->empty()) {
            field = *v;
        }
    };
    auto takeHost = [&](std::string_view key, std::string& scheme, std::string& host) {
        if (auto v = services::profileValue(text, "HOSTS", key); v && !v->empty()) {
            splitHostSetting(*v, scheme, host);
        }
    };
    take("HOSTS", "vendorServiceBase", s.vendorServiceBase);
    takeHost("apiGatewayHost", s.apiGatewayScheme, s.apiGatewayHost);
    takeHost("itemPageHost", s.itemPageScheme, s.itemPageHost);
    takeHost("mallItemPageHost", s.mallItemPageScheme, s.mallItemPageHost);
    take("PAGES", "newsPage", s.newsPage);
    take("PAGES", "helpPage", s.helpPage);
    take("PAGES", "shopAddress", s.shopAddress);
    return s;
}

} // namespace quillop::shell

#pragma once

// Where the outside parties live: the vendor service, the open-platform gateway, the marketplace's item pages
// and the vendor's pages. Read from options/hosts.ini; a missing key takes its compiled default.
//
// A host setting may carry a scheme ("https://gw.api.taobao.com"): it is split off at load, so that every
// host comparison and every Host header stays host-only, and kept beside the host for the addresses built
// with it. A bare host in the file stays plain HTTP.

#include <string>
#include <string_view>

namespace quillop::shell {

struct HostSettings {
    // A whole base address: "http://" + host + "/qzmv_api/".
    std::string vendorServiceBase = "http://127.0.0.1:8790/qzmv_api/";
    // Host names, each may carry ":port", and the scheme each was given with ("http://" or "https://"). Made
    // in code they are plain; the loader gives a missing key the marketplace's own https.
    std::string apiGatewayHost = "gw.api.taobao.com";
    std::string itemPageHost = "item.taobao.com";
    std::string mallItemPageHost = "detail.tmall.com";
    std::string apiGatewayScheme = "http://";
    std::string itemPageScheme = "http://";
    std::string mallItemPageScheme = "http://";
    // Whole addresses of the vendor's pages and of the shop button's shop.
    std::string newsPage = "http://127.0.0.1:8790/news.htm";
    std::string helpPage = "http://127.0.0.1:8790/help.htm";
    std::string shopAddress = "https://shop.taobao.com/";
};

// runDirectory + "/options/hosts.ini" (GBK).
std::string hostSettingsPath(std::string_view runDirectory);

// The settings of the file; the compiled defaults for every key the file lacks (or for all, without the file).
HostSettings loadHostSettings(std::string_view gbkPath);

// The compiled defaults: the marketplace's hosts over https.
HostSettings defaultHostSettings();

// `value` split into its scheme ("https://" or "http://", matched in any letter case; "http://" when it has
// none) and the host after it, up to the first "/".
void splitHostSetting(std::string_view value, std::string& scheme, std::string& host);

} // namespace quillop::shell

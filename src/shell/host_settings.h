#pragma once

// Where the outside parties live: the vendor service, the open-platform gateway, the marketplace's item pages
// and the vendor's pages. Read from options/hosts.ini; a missing key takes its compiled default.

#include <string>
#include <string_view>

namespace quillop::shell {

struct HostSettings {
    // A whole base address: "http://" + host + "/qzmv_api/".
    std::string vendorServiceBase = "http://127.0.0.1:8790/qzmv_api/";
    // Host names, each may carry ":port".
    std::string apiGatewayHost = "gw.api.taobao.com";
    std::string itemPageHost = "item.taobao.com";
    std::string mallItemPageHost = "detail.tmall.com";
    // Whole addresses of the vendor's pages and of the shop button's shop.
    std::string newsPage = "http://127.0.0.1:8790/news.htm";
    std::string helpPage = "http://127.0.0.1:8790/help.htm";
    std::string shopAddress = "http://shop.taobao.com/";
};

// runDirectory + "/options/hosts.ini" (GBK).
std::string hostSettingsPath(std::string_view runDirectory);

// The settings of the file; the defaults for every key the file lacks (or for all, without the file).
HostSettings loadHostSettings(std::string_view gbkPath);

} // namespace quillop::shell

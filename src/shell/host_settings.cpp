#include "shell/host_settings.h"

#include "services/file_io.h"
#include "services/profile_file.h"

namespace quillop::shell {

std::string hostSettingsPath(std::string_view runDirectory) {
    return std::string(runDirectory) + "/options/hosts.ini";
}

HostSettings loadHostSettings(std::string_view gbkPath) {
    HostSettings s;
    std::string text;
    if (!services::readWholeFile(gbkPath, text)) {
        return s;
    }
    auto take = [&](std::string_view section, std::string_view key, std::string& field) {
        if (auto v = services::profileValue(text, section, key); v && !v->empty()) {
            field = *v;
        }
    };
    take("HOSTS", "vendorServiceBase", s.vendorServiceBase);
    take("HOSTS", "apiGatewayHost", s.apiGatewayHost);
    take("HOSTS", "itemPageHost", s.itemPageHost);
    take("HOSTS", "mallItemPageHost", s.mallItemPageHost);
    take("PAGES", "newsPage", s.newsPage);
    take("PAGES", "helpPage", s.helpPage);
    take("PAGES", "shopAddress", s.shopAddress);
    return s;
}

} // namespace quillop::shell

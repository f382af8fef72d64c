/*
 * Lower-cases a Host header, then cuts the port before the suffix, because the suffix is only
 * recognised at the very end.
 */
#include "hosts.h"

#include <algorithm>
#include <cctype>

namespace quillop::sandbox {

std::string hostNameOf(std::string_view hostHeader) {
    std::string name(hostHeader);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto colon = name.rfind(':'); colon != std::string::npos) {
        name.erase(colon);
    }
    constexpr std::string_view suffix = ".localhost";
    if (name == "localhost" || name == "127.0.0.1") {
        return {};
    }
    // A bare ".localhost" is not longer than the suffix, so it is returned unchanged.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
        name.erase(name.size() - suffix.size());
    }
    return name;
}

} // namespace quillop::sandbox

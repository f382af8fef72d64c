#pragma once

// The names the sandbox answers to. Every one lives under "localhost", which reaches loopback without any
// name service, so one port can play every outside party, told apart by the Host header.

#include <string>
#include <string_view>

namespace quillop::sandbox {

inline constexpr std::string_view vendorHost = "vendor";
inline constexpr std::string_view gatewayHost = "gw";
inline constexpr std::string_view itemPageHost = "item";
inline constexpr std::string_view mallItemPageHost = "detail";
// Picture hosts: any name ending in ".taobaocdn" is the marketplace's picture space.
inline constexpr std::string_view pictureHost = "img01.taobaocdn";
inline constexpr std::string_view pictureSpaceSuffix = ".taobaocdn";
// A picture host outside the marketplace's picture space.
inline constexpr std::string_view otherPictureHost = "pic";
inline constexpr std::string_view controlHost = "control";
// The phone app's short links: "/h.ID" redirects to the item page, "/p.ID" answers a page that links to it.
inline constexpr std::string_view shortLinkHost = "m.tb";

// "shop3" for shop 3.
inline std::string shopHostName(int shop) {
    return "shop" + std::to_string(shop);
}

// "name.localhost:port", the host part of an address.
inline std::string hostAddress(std::string_view name, int port) {
    return std::string(name) + ".localhost:" + std::to_string(port);
}

// The name a Host header addresses: lower case, without the port and without ".localhost". A bare
// "localhost" or "127.0.0.1" gives the empty name.
std::string hostNameOf(std::string_view hostHeader);

} // namespace quillop::sandbox

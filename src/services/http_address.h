#pragma once

// Splitting an address into host, port and path the way the HTTP client sends it, and cutting a text between
// two markers (which also serves the cookie steps). All texts are GBK; every search is case-sensitive unless
// said otherwise and steps over double-byte characters.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillop::services {

// The host of `url`, in lower case: from after a leading "https://" or "http://" (any letter case), else
// after the first "http://" (or from the start when there is none), to the next "/" or the end; without its
// ":port" unless `keepPort`.
std::string UrlHost(std::string_view url, bool keepPort = false);

// The rest of `url` from the first "/" after the host, query included; "/" when there is none.
std::string UrlPath(std::string_view url);

// The number after the first ":" of the host with its port; when the host carries no ":", 443 for an https
// address and 80 for any other.
std::int32_t UrlPort(std::string_view url);

// True when `url` begins with "https://" in any letter case: it is fetched over TLS.
bool UrlIsHttps(std::string_view url);

// "https://" for an https address, "http://" for any other: the scheme an address built from it keeps.
std::string UrlScheme(std::string_view url);

// The text between the first `left` and the first `right` after it. With `right` empty: everything after
// `left`; with `left` empty: everything before `right`. Empty when a marker that is given does not occur.
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right);

// `target` with every byte that HTTP does not allow raw in a request target (controls, blanks, bytes of
// 0x7F and above, and " < > \ ^ ` { | }) written as %XX; everything else, "%" included, left as it is, so
// that the server decodes exactly the values that were put in.
std::string encodeRequestTarget(std::string_view target);

} // namespace quillop::services

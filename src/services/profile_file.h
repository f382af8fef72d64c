#pragma once

// Profile files ("[section]" lines and "key=value" lines) with the semantics of the Windows profile functions:
// section and key names compared ignoring case, the first matching section and the first matching key in it
// win, blanks around names and values ignored, lines ending in CR LF, LF or a lone CR. A write changes one
// line (or adds one) and keeps every other byte of the file. All texts, the path included, are GBK.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillop::services {

// A longer value is cut to this many bytes on read, as the Windows functions did with their buffer.
inline constexpr std::size_t kProfileValueLimit = 10239;

// The value of `key` in `section` of a profile text; none when the section or the key is missing.
std::optional<std::string> profileValue(std::string_view fileText, std::string_view section, std::string_view key);

// The profile text with `key` in `section` set to `value`: the key's line rewritten in place, or the key
// appended to its section, or the section appended at the end. New and rewritten lines end in CR LF.
std::string withProfileValue(std::string_view fileText, std::string_view section, std::string_view key,
                             std::string_view value);

// Reads one value from the file; `fallback` when the file, the section or the key is missing.
std::string readProfileString(std::string_view gbkPath, std::string_view section, std::string_view key,
                              std::string_view fallback = {});

// Writes one value to the file, creating the file when it is missing (its folder must exist). The file is
// replaced whole or not at all; false when it cannot be written, or is read-only (no write permission bit).
bool writeProfileString(std::string_view gbkPath, std::string_view section, std::string_view key,
                        std::string_view value);

} // namespace quillop::services

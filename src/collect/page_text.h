#pragma once

// The text functions that address recognition and the crawler read pages with. Texts are GBK; positions count
// bytes from 1, and every search steps over both bytes of a double-byte character.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillop::collect {

// The body of a page as one text: every byte 0 becomes a blank, so that nothing after it is lost.
std::string ToPageText(std::string_view body);

// The text between the first `left` found from `start` on and the first `right` after it; empty when either
// is missing. "#引号" in a marker stands for a double quote. Case is ignored unless `caseSensitive`.
std::string ExtractBetween(std::string_view text, std::string_view left, std::string_view right, std::size_t start = 1,
                           bool caseSensitive = false);

// Everything after the last `marker` (case-sensitive); empty when it does not occur.
std::string ExtractAfterLast(std::string_view text, std::string_view marker);

} // namespace quillop::collect

#pragma once

// The text layer. Every text of the core is a GBK (code page 936) byte string; lengths and positions count
// bytes, and every search steps over both bytes of a double-byte character, so that a trail byte is never
// taken for "|", "." or "/". Conversion to and from UTF-8 happens only at the edges (widgets, terminal,
// file-system paths, the regex engine).

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace quillop::services {

inline constexpr std::size_t npos = std::string_view::npos;

// True when the byte at `pos` starts a double-byte character: a lead byte (0x81-0xFE) followed by a byte that
// can be a trail byte (0x40-0x7E or 0x80-0xFE). A lead byte before anything else stands alone, so that it
// never swallows the ASCII byte after it.
inline bool isDoubleByteAt(std::string_view text, std::size_t pos) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x81 || b > 0xFE || pos + 1 >= text.size()) {
        return false;
    }
    auto t = static_cast<unsigned char>(text[pos + 1]);
    return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE);
}

// Length in bytes of the character starting at `pos`: 2 for a double-byte character, else 1.
inline std::size_t charLengthAt(std::string_view text, std::size_t pos) {
    return isDoubleByteAt(text, pos) ? 2 : 1;
}

// First occurrence of `needle` at a character boundary at or after `from` (a byte offset on a boundary).
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from = 0);
// As findText, with ASCII letters compared ignoring case (double-byte characters compare exactly).
std::size_t findTextIgnoreCase(std::string_view text, std::string_view needle, std::size_t from = 0);
// Last occurrence of `needle` at a character boundary.
std::size_t findLastText(std::string_view text, std::string_view needle);

// Every non-overlapping occurrence of `from`, left to right, replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string replaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to);

// Blanks are the ASCII space and the GBK full-width space (A1 A1); tabs and line breaks are not blanks.
std::string trimBlanks(std::string_view text);
std::string trimLeadingBlanks(std::string_view text);
std::string trimTrailingBlanks(std::string_view text);

// The leading decimal number of a text: after leading blanks an optional sign, digits, optionally "." and
// digits. No exponent, hexadecimal, inf or nan. 0 when there is none.
double leadingNumber(std::string_view text);

// An amount in the form "%.13g", independent of the process locale.
std::string formatAmount(double value);

// ASCII-only lower case, leaving double-byte characters untouched.
std::string asciiLower(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Code-page conversion through iconv CP936. A character the target cannot hold becomes "?".
std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);

// The operation log's time stamp: "%d年%d月%d日" followed by "%d时%d分%d秒", "%d时%d分", "%d时" or nothing,
// depending on which of seconds, minutes, hour is the last non-zero one.
std::string logTimestamp(const std::tm& local);

// Decimal text of an integer, for building log lines.
std::string decimal(long long value);

} // namespace quillop::services

// The system's own texts are written in UTF-8 in the sources and must be GBK at run time. Each literal site
// is converted once, on first use, and kept for the life of the process.
#define QL_GBK(utf8Literal)                                                                                            \
    ([]() -> const std::string& {                                                                                      \
        static const std::string converted = ::quillop::services::utf8ToGbk(utf8Literal);                              \
        return converted;                                                                                              \
    }())

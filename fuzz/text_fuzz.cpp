// The text layer over arbitrary bytes: no find, replace or conversion ever splits a double-byte character.
// The input is a text, a search text and a replacement, separated by 0x00 bytes.

#include "fuzz_support.h"
#include "services/text.h"

#include <string>
#include <string_view>

using namespace quillop::services;
using quillop::fuzz::check;

namespace {

bool onBoundary(std::string_view text, std::size_t pos) {
    std::size_t at = 0;
    while (at < pos) {
        at += charLengthAt(text, at);
    }
    return at == pos;
}

void checkFinds(std::string_view text, std::string_view needle, bool ignoreCase) {
    if (needle.empty()) {
        check(findText(text, needle) == 0);
        return;
    }
    std::size_t from = 0;
    std::size_t hits = 0;
    while (from <= text.size() && hits < 64) {
        const std::size_t hit = ignoreCase ? findTextIgnoreCase(text, needle, from) : findText(text, needle, from);
        if (hit == npos) {
            break;
        }
        check(hit >= from && hit + needle.size() <= text.size());
        check(onBoundary(text, hit) && onBoundary(text, hit + needle.size()));
        check(ignoreCase ? equalsIgnoreCase(text.substr(hit, needle.size()), needle)
                         : text.substr(hit, needle.size()) == needle);
        ++hits;
        from = hit + needle.size();
    }
    const std::size_t last = findLastText(text, needle);
    if (last != npos) {
        check(onBoundary(text, last) && onBoundary(text, last + needle.size()));
        check(text.substr(last, needle.size()) == needle);
    }
}

// Every match a replacement makes lies on character boundaries: replacing by a byte the texts do not hold and
// putting the search text back gives the text again, and each marker sits on a boundary of the text.
void checkReplace(std::string_view text, std::string_view from, bool ignoreCase) {
    if (from.empty() || text.find('\x01') != std::string_view::npos || from.find('\x01') != std::string_view::npos) {
        return;
    }
    const std::string marked = ignoreCase ? replaceAllIgnoreCase(text, from, "\x01") : replaceAll(text, from, "\x01");
    std::size_t textPos = 0;
    for (char c : marked) {
        if (c == '\x01') {
            check(onBoundary(text, textPos) && onBoundary(text, textPos + from.size()));
            textPos += from.size();
        } else {
            check(textPos < text.size() && text[textPos] == c);
            ++textPos;
        }
    }
    check(textPos == text.size());
    if (!ignoreCase) {
        check(replaceAll(marked, "\x01", from) == text);
    }
}

std::size_t countOf(std::string_view text, char c) {
    std::size_t n = 0;
    for (char b : text) {
        n += b == c ? 1 : 0;
    }
    return n;
}

// A byte below 0x40 (a quote, a line break, "<", "/") can never be the second byte of a character: no step
// passes over it, and the conversion keeps every one of them. Converting character by character gives what
// converting the whole text gives.
void checkConversion(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = charLengthAt(text, at);
        check(length == 1 || static_cast<unsigned char>(text[at + 1]) >= 0x40);
        at += length;
    }
    const std::string whole = gbkToUtf8(text);
    for (char c : {'"', '\n', '\r', '<', '>', '/', ',', '.', '='}) {
        check(countOf(whole, c) == countOf(text, c));
    }
    std::string pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = charLengthAt(text, at);
        pieces += gbkToUtf8(text.substr(at, length));
        at += length;
    }
    check(whole == pieces);
    // What came out is UTF-8 that converts back without loss of its character count.
    const std::string back = utf8ToGbk(whole);
    check(gbkToUtf8(back) == whole);
}

void checkTrim(std::string_view text) {
    for (const std::string& trimmed : {trimBlanks(text), trimLeadingBlanks(text), trimTrailingBlanks(text)}) {
        const std::size_t at = text.find(trimmed);
        check(at != std::string_view::npos);
    }
    const std::string leading = trimLeadingBlanks(text);
    check(onBoundary(text, text.size() - leading.size()));
    check(onBoundary(text, trimTrailingBlanks(text).size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = quillop::fuzz::splitInput(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
    const std::string& text = parts[0];
    const std::string needle = parts.size() > 1 ? parts[1] : std::string();
    const std::string to = parts.size() > 2 ? parts[2] : std::string("5");
    checkFinds(text, needle, false);
    checkFinds(text, needle, true);
    checkReplace(text, needle, false);
    checkReplace(text, needle, true);
    replaceAll(text, needle, to);
    replaceAllIgnoreCase(text, needle, to);
    checkConversion(text);
    checkTrim(text);
    asciiLower(text);
    leadingNumber(text);
    formatAmount(leadingNumber(text));
    return 0;
}

/*
 * Cuts pieces out of fetched page text by plain marker strings rather than patterns. A page first
 * has its zero bytes blanked, then callers name the markers around the part they want. A missing
 * marker gives an empty string, which a caller cannot tell from markers with nothing between them.
 */
#include "collect/page_text.h"

#include "services/text.h"

#include <algorithm>

namespace quillop::collect {

namespace {

std::string unquoteMarker(std::string_view marker) {
    return services::replaceAll(marker, QL_GBK("#引号"), "\"");
}

std::size_t find(std::string_view text, std::string_view needle, std::size_t from, bool caseSensitive) {
    return caseSensitive ? services::findText(text, needle, from) : services::findTextIgnoreCase(text, needle, from);
}

} // namespace

std::string ToPageText(std::string_view body) {
    std::string text(body);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::string ExtractBetween(std::string_view text, std::string_view left, std::string_view right, std::size_t start,
                           bool caseSensitive) {
    const std::string leftMarker = unquoteMarker(left);
    const std::string rightMarker = unquoteMarker(right);
    // Turns the position counted from 1 into an offset: 5 becomes 4, and 0 is taken like 1.
    const std::size_t from = start > 0 ? start - 1 : 0;
    const std::size_t at = find(text, leftMarker, from, caseSensitive);
    if (at == services::npos) {
        return {};
    }
    // The right marker counts only after the left one: "id=" and "&" take "12" from "a&id=12&b".
    const std::string_view rest = text.substr(at + leftMarker.size());
    const std::size_t end = find(rest, rightMarker, 0, caseSensitive);
    if (end == services::npos) {
        return {};
    }
    return std::string(rest.substr(0, end));
}

std::string ExtractAfterLast(std::string_view text, std::string_view marker) {
    if (marker.empty()) {
        return {};
    }
    const std::size_t at = services::findLastText(text, marker);
    if (at == services::npos) {
        return {};
    }
    return std::string(text.substr(at + marker.size()));
}

} // namespace quillop::collect

/*
 * Turns raw text into XML in a single pass over its bytes, and builds whole elements on the same
 * escaping.
 */
#include "xml_text.h"

namespace quillop::sandbox {

// The output is not scanned again, so the "&" of an inserted entity stays as it is; input that is
// already escaped gets escaped a second time.
std::string escapeXml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

// Only the text is escaped: the name goes in as given, so it must already be a valid element name.
std::string xmlElement(std::string_view name, std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::string element = "<";
    element += name;
    element += '>';
    element += escapeXml(text);
    element += "</";
    element += name;
    element += '>';
    return element;
}

} // namespace quillop::sandbox

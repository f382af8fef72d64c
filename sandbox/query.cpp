/*
 * Turns the query part of a raw request target into decoded name and value pairs and looks names
 * up among them. The text is split at "&" and at the first "=" before either side is decoded, so
 * an encoded separator stays inside its value: "a=1%262" gives one parameter with the value "1&2".
 */
#include "query.h"

#include <algorithm>
#include <cctype>

namespace quillop::sandbox {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Never fails: a "%" without two hex digits after it is copied as it stands, so "100%" and "%zz"
// come out unchanged. "%4A" gives 4 * 16 + 10 = 74, the byte "J".
std::string formDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

std::vector<QueryParameter> parseQuery(std::string_view target) {
    std::vector<QueryParameter> query;
    auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return query;
    }
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        auto end = rest.find('&');
        std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (piece.empty()) {
            continue;
        }
        auto equals = piece.find('=');
        if (equals == std::string_view::npos) {
            // A name without "=" is kept with an empty value, so findParameter still finds it.
            query.push_back({formDecode(piece), {}});
        } else {
            query.push_back({formDecode(piece.substr(0, equals)), formDecode(piece.substr(equals + 1))});
        }
    }
    return query;
}

// The result points into `query` and is valid only while that vector lives unchanged.
const std::string* findParameter(const std::vector<QueryParameter>& query, std::string_view name) {
    auto found = std::find_if(query.begin(), query.end(), [&](const QueryParameter& p) { return p.name == name; });
    return found == query.end() ? nullptr : &found->value;
}

} // namespace quillop::sandbox

/*
 * Walks a response's header block line by line and joins the cookies its Set-Cookie lines carry
 * into one text; cookieTextOf runs the same walk into an empty string.
 */
#include "services/http_cookies.h"

#include "services/http_address.h"
#include "services/text.h"

namespace quillop::services {

void appendCookieText(std::string_view headerBlock, std::string& cookieText) {
    if (findText(headerBlock, "Set-Cookie:") == npos) {
        return;
    }
    std::size_t pos = 0;
    while (pos <= headerBlock.size()) {
        std::size_t end = findText(headerBlock, "\r\n", pos);
        if (end == npos) {
            end = headerBlock.size();
        }
        const std::string_view line = headerBlock.substr(pos, end - pos);
        if (findText(line, "Set-Cookie") != npos && !TextBetween(line, "=", ";").empty()) {
            if (!cookieText.empty()) {
                cookieText += "; ";
            }
            cookieText += trimBlanks(TextBetween(line, "Set-Cookie:", ";"));
        }
        // When the last line has no CR LF, end is the block's size, so this step passes it and
        // ends the loop.
        pos = end + 2;
    }
}

std::string cookieTextOf(std::string_view headerBlock) {
    std::string text;
    appendCookieText(headerBlock, text);
    return text;
}

} // namespace quillop::services

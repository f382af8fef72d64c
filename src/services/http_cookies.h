#pragma once

// The cookie text that both request operations hand back: "name1=value1; name2=value2", built from the
// Set-Cookie lines of a response header block.

#include <string>
#include <string_view>

namespace quillop::services {

// Appends to `cookieText` (with "; " between) the trimmed name=value of every Set-Cookie line of `headerBlock`,
// in the order of the lines. A cookie with an empty value is skipped, and so is a line with no ";" after its
// value. Header names are matched case-sensitively.
void appendCookieText(std::string_view headerBlock, std::string& cookieText);

// The cookie text of `headerBlock` on its own.
std::string cookieTextOf(std::string_view headerBlock);

} // namespace quillop::services

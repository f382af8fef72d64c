#pragma once

#include <string>
#include <string_view>

namespace quillop::sandbox {

// Text and attribute escaping as the platform writes it: all five entities, so that a description's quotes
// reach the client as "&quot;".
std::string escapeXml(std::string_view text);

// "<name>" + escaped text + "</name>"; nothing for an empty text, as the platform leaves out empty fields.
std::string xmlElement(std::string_view name, std::string_view text);

} // namespace quillop::sandbox

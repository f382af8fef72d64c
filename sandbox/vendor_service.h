#pragma once

// The vendor's service: the credentials list document and the vendor's news and help pages.

#include "answer.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillop::sandbox {

// The two paths the credentials list document answers at.
bool isCredentialsDocumentPath(std::string_view decodedPath);

// "/qzmv_api//app2.xml" and "/qzmv_api/app2.xml": `document`; "/news.htm" and "/help.htm": small GBK pages.
Answer vendorAnswer(std::string_view decodedPath, const std::string& document);

} // namespace quillop::sandbox

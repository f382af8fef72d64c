#pragma once

// The gateway's answer documents, in UTF-8, with the platform's element names and nesting.

#include "catalog.h"

#include <string>
#include <string_view>

namespace quillop::sandbox {

// <item_get_response><item>...</item></item_get_response> with the fields of an item request, in the order
// the platform writes them (by name); empty fields are left out, as the platform does.
std::string itemGetResponse(const CatalogItem& item);

// <error_response><code/><msg/>[<sub_code/><sub_msg/>]</error_response>
std::string errorResponse(int code, std::string_view msg, std::string_view subCode = {}, std::string_view subMsg = {});

} // namespace quillop::sandbox

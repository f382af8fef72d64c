#pragma once

// The marketplace's own pages, in GBK: item pages and shop result pages.

#include "answer.h"
#include "catalog.h"
#include "query.h"

#include <string_view>
#include <vector>

namespace quillop::sandbox {

// "/item.htm?id=N" on the item or the mall host: the item's page with its title and id markers.
Answer itemPage(const Catalog& catalog, std::string_view decodedPath, const std::vector<QueryParameter>& query,
                bool mall);

// A shop host: "/" (the front page), "/search.htm" (the whole shop, or one category by "scid" or "catId"; page
// by "pageNum", 1 when missing) and "/category-N.htm" (category N).
Answer shopPage(const Catalog& catalog, const CatalogShop& shop, std::string_view decodedPath,
                const std::vector<QueryParameter>& query);

} // namespace quillop::sandbox

#pragma once

// Reading the items of one shop or category result page. A page comes in one of three layouts; each has a
// pattern for the items and one for the prices, tried in a fixed order until an item pattern finds anything.

#include "services/regex_matcher.h"
#include "shell/item_list.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::collect {

// A page text longer than this is cut down to its result list before matching.
inline constexpr std::size_t kLargePageBytes = 512000;

// The part of a large page between its first "下一页" (or its start, when there is none) and the first "到第"
// after it; empty when no "到第" follows. A page of at most kLargePageBytes comes back whole.
std::string cutLargePage(std::string pageText);

// The item address of an id on the marketplace's item pages: after "http://" unless `itemPageHost` begins
// with its own scheme.
std::string itemAddress(std::string_view itemPageHost, std::string_view itemId);

// The two matchers of one crawler thread, kept for its whole life.
class ResultPageReader {
public:
    // The rows of a page text as fetched: cut when large, then matched.
    std::vector<shell::ItemListRow> readRows(std::string pageText, std::string_view itemPageHost);
    // The rows of a text matched whole. The i-th price goes with the i-th item; an item without one gets an
    // empty price, and an item whose id comes out empty gives no row.
    std::vector<shell::ItemListRow> matchRows(std::string_view text, std::string_view itemPageHost);

private:
    services::RegexMatcher items_;
    services::RegexMatcher prices_;
};

} // namespace quillop::collect

#pragma once

// The item list as a spreadsheet: a header row and the name, price and address of every row, all three
// columns formatted as text so that ids and prices stay as written.

#include "shell/item_list.h"

#include <string_view>

namespace quillop::shell {

// Writes the workbook (Office Open XML) to `gbkPath`, whole or not at all; false on failure.
bool writeListSpreadsheet(const std::vector<ItemListRow>& rows, std::string_view gbkPath);

} // namespace quillop::shell

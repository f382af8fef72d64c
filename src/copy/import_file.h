#pragma once

// The import file of the seller tool Taobao Assistant, in the layout of its version 4.x or 5.x: the layout's
// header followed by one record per copied item. GBK, CR LF, comma-separated, no byte-order mark.

#include "copy/item_record.h"

#include <string>
#include <string_view>

namespace quillop::copy {

// One line for layout 4, three for layout 5 (any layout but 4 is taken as 5), each ending in CR LF.
std::string importFileHeader(int layout);

// The item's record ending in CR LF, 46 fields for layout 4 and 44 for layout 5; empty when the title is
// empty (such an item makes no record). `mallItemPageHost` goes into layout 4's link field (after "http://" unless it
// carries its own scheme).
std::string buildImportRecord(const ItemRecord& record, int layout, std::string_view mallItemPageHost);

// Writes the header and the records (`importRows`, the records joined) whole or not at all; false when the
// file cannot be written, an existing file then staying as it was. Fits `shell::ImportFileWriter`.
bool writeImportFile(const std::string& importRows, int layout, const std::string& gbkPath);

} // namespace quillop::copy

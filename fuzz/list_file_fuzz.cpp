// The list file import over arbitrary bytes. Export then import gives back every row the import accepted
// (the first row's leading blanks aside, which export cuts on purpose).

#include "fuzz_support.h"
#include "services/text.h"
#include "shell/item_list.h"

#include <string_view>

using quillop::fuzz::check;
using quillop::shell::ItemList;
using quillop::shell::ItemListRow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<ItemListRow> rows = quillop::shell::parseListFile(text);
    ItemList list;
    list.importText(text);
    check(list.rows() == rows);

    ItemList again;
    again.importText(list.exportText());
    if (!rows.empty()) {
        rows.front().name = quillop::services::trimLeadingBlanks(rows.front().name);
    }
    check(again.rows() == rows);
    check(again.exportText() == list.exportText());
    return 0;
}

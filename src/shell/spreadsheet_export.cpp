/*
 * Builds the item list as a workbook in a temporary file and renames it over the target, so a
 * failed export leaves an earlier file in place. A failure while closing or renaming also removes
 * the temporary file.
 */
#include "shell/spreadsheet_export.h"

#include "services/file_io.h"
#include "services/text.h"

#include <cstdio>
#include <unistd.h>
#include <xlsxwriter.h>

namespace quillop::shell {

bool writeListSpreadsheet(const std::vector<ItemListRow>& rows, std::string_view gbkPath) {
    // The library writes to a path of its own; build beside the target, then rename over it.
    const std::string target = services::nativePath(gbkPath);
    // The process id keeps two running programs from building in the same file, and staying in the
    // target's folder keeps the rename within one file system.
    const std::string temporary = target + ".tmp-" + std::to_string(::getpid()) + ".xlsx";
    if (!services::isReplaceableTarget(gbkPath)) {
        return false;
    }

    lxw_workbook* workbook = workbook_new(temporary.c_str());
    if (!workbook) {
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* text = workbook_add_format(workbook);
    format_set_num_format(text, "@");
    worksheet_set_column(sheet, 0, 2, 20, text);

    // The library expects UTF-8, while the rows and headings are GBK.
    auto put = [&](lxw_row_t r, lxw_col_t c, const std::string& gbk) {
        worksheet_write_string(sheet, r, c, services::gbkToUtf8(gbk).c_str(), text);
    };
    put(0, 0, QL_GBK("宝贝名称"));
    put(0, 1, QL_GBK("宝贝价格"));
    put(0, 2, QL_GBK("宝贝地址"));
    lxw_row_t r = 1;
    for (const auto& row : rows) {
        put(r, 0, row.name);
        put(r, 1, row.price);
        put(r, 2, row.address);
        ++r;
    }
    // Closing writes the file and frees the workbook even on an error, so `sheet` and `text` must
    // not be used after it.
    if (workbook_close(workbook) != LXW_NO_ERROR) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace quillop::shell

/*
 * Checks the reason given for an import file that cannot be written, from a table of paths and
 * error numbers tried against real files and folders in a temporary folder.
 */
#include "app/copy_setup.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using quillop::app::importWriteFailureReason;
using quillop::testing::TempDir;
using quillop::testing::u;
namespace fs = std::filesystem;

namespace {

// What the user is told for the usual ways an import file cannot be written.
TEST(ImportWriteFailureReason, NamesWhatIsInTheWay) {
    TempDir dir;
    fs::create_directories(dir.file("folder.csv"));
    std::ofstream(dir.file("plain")) << "x";
    std::ofstream(dir.file("locked.csv")) << "x";
    fs::permissions(dir.file("locked.csv"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case {
        std::string path;
        int error;
        const char* reason;
    };
    // Where the error is 0, the reason has to come from the path or the file itself: the missing
    // write permission, the question mark, the empty name. The two "items.csv" rows share a path,
    // so there the error number alone decides.
    const Case cases[] = {
        {dir.file("missing/items.csv"), ENOENT, "文件夹不存在"},
        {dir.file("plain/items.csv"), ENOTDIR, "路径中的文件夹是一个文件"},
        {dir.file("folder.csv"), EISDIR, "同名的文件夹已经存在"},
        {dir.file("locked.csv"), 0, "文件是只读的"},
        {dir.file("items?.csv"), 0, "路径中有无法保存的字符"},
        {dir.file("items.csv"), ENOSPC, "磁盘空间不足"},
        {dir.file("items.csv"), EACCES, "没有写入权限"},
        {"", 0, "文件名为空"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u(importWriteFailureReason(c.path, c.error)), c.reason) << c.path;
    }
}

} // namespace

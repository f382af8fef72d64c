/*
 * Builds a small folder of known files and checks which Chinese reason the read and write failure
 * functions give for a path and an errno. Each row of the table names the access, a path inside
 * that folder and the errno; the one test body lays out the folder afresh, calls the function the
 * access selects and compares the text after passing it through u. Nothing is really read or
 * written at the path, so a row can pair it with any errno.
 */
#include "services/file_failure.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using quillop::services::readFailureReason;
using quillop::services::writeFailureReason;
using quillop::testing::TempDir;
using quillop::testing::u;
namespace fs = std::filesystem;

namespace {

// The same path state is worded differently by access: a folder is "这是一个文件夹" to a read and
// "同名的文件夹已经存在" to a write.
enum class Access { Read, Write };

struct Case {
    const char* name;
    Access access;
    const char* path; // inside the test's folder; "" for an empty path
    // 0 means no errno was left, so the reason must come from the path or fall back to a general
    // text.
    int error;
    const char* reason;
};

// Found by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class FileFailureReason : public ::testing::TestWithParam<Case> {};

// The path is looked at first; the errno only tells what the path does not. Never an English system text.
TEST_P(FileFailureReason, IsChinese) {
    const Case& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.file("folder"));
    std::ofstream(dir.file("plain")) << "x";
    std::ofstream(dir.file("locked.txt")) << "x";
    // The row for this file passes errno 0, so the missing write bits are the only thing that can
    // yield "文件是只读的".
    fs::permissions(dir.file("locked.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(dir.file("there.txt")) << "x";
    // An empty path is passed on as it is, since joining it to the folder would make it non-empty.
    const std::string path = *c.path ? dir.file(c.path) : std::string();
    const std::string reason =
        c.access == Access::Read ? readFailureReason(path, c.error) : writeFailureReason(path, c.error);
    EXPECT_EQ(u(reason), c.reason);
}

// An errno without its own wording shows as its number: EBADMSG gives "系统错误 74" and ETXTBSY "系统错误
// 26", the Linux values.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileFailureReason,
    ::testing::Values(Case{"readMissingFile", Access::Read, "missing.txt", ENOENT, "文件不存在"},
                      Case{"readMissingFolder", Access::Read, "missing/list.txt", ENOENT, "文件夹不存在"},
                      Case{"readAFolder", Access::Read, "folder", 0, "这是一个文件夹"},
                      Case{"readUnderAFile", Access::Read, "plain/list.txt", ENOTDIR, "路径中的文件夹是一个文件"},
                      Case{"readRefused", Access::Read, "there.txt", EACCES, "没有读取权限"},
                      Case{"readDeviceError", Access::Read, "there.txt", EIO, "磁盘读写出错"},
                      Case{"readUnknownError", Access::Read, "there.txt", EBADMSG, "系统错误 74"},
                      Case{"readNoErrno", Access::Read, "there.txt", 0, "无法读取文件"},
                      Case{"writeMissingFolder", Access::Write, "missing/list.txt", ENOENT, "文件夹不存在"},
                      Case{"writeOverAFolder", Access::Write, "folder", EISDIR, "同名的文件夹已经存在"},
                      Case{"writeReadOnly", Access::Write, "locked.txt", 0, "文件是只读的"},
                      Case{"writeRefused", Access::Write, "new.txt", EACCES, "没有写入权限"},
                      Case{"writeDiskFull", Access::Write, "new.txt", ENOSPC, "磁盘空间不足"},
                      Case{"writeReadOnlySystem", Access::Write, "new.txt", EROFS, "文件系统是只读的"},
                      Case{"writeUnknownError", Access::Write, "new.txt", ETXTBSY, "系统错误 26"},
                      Case{"writeEmptyPath", Access::Write, "", 0, "文件名为空"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

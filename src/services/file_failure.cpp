/*
 * Picks a user-readable reason for a failed read or write. The path is examined first, and only
 * when it shows nothing wrong is the error number turned into text. The access kind travels
 * through both steps, because the same finding reads differently for a read and a write.
 */
#include "services/file_failure.h"

#include "services/file_io.h"
#include "services/text.h"

#include <cerrno>

namespace quillop::services {

namespace {

enum class Access { Read, Write };

// What the path shows on its own; empty when it looks fine.
std::string reasonFromPath(std::string_view gbkPath, Access access) {
    if (gbkPath.empty()) {
        return QL_GBK("文件名为空");
    }
    // A character the GBK code page cannot hold became "?" on its way in; such a path is never written.
    if (access == Access::Write && findText(gbkPath, "?") != npos) {
        return QL_GBK("路径中有无法保存的字符");
    }
    // "a.txt" gives the folder ".", "/a.txt" gives "/" and "dir/a.txt" gives "dir".
    const std::size_t slash = findLastText(gbkPath, "/");
    const std::string folder =
        slash == npos ? std::string(".") : std::string(gbkPath.substr(0, slash == 0 ? 1 : slash));
    // The folder is checked before the target itself, so a missing folder is not reported as a
    // missing file.
    if (!isFolder(folder)) {
        return pathExists(folder) ? QL_GBK("路径中的文件夹是一个文件") : QL_GBK("文件夹不存在");
    }
    if (isFolder(gbkPath)) {
        return access == Access::Write ? QL_GBK("同名的文件夹已经存在") : QL_GBK("这是一个文件夹");
    }
    if (access == Access::Write && !isReplaceableTarget(gbkPath)) {
        return QL_GBK("文件是只读的");
    }
    // For a read, "?" matters only once nothing is found, since a file may really have it in its
    // name.
    if (access == Access::Read && !pathExists(gbkPath)) {
        return findText(gbkPath, "?") != npos ? QL_GBK("路径中有无法识别的字符") : QL_GBK("文件不存在");
    }
    return {};
}

std::string reasonFromError(int error, Access access) {
    switch (error) {
    // With no error number left, only a general text can be given.
    case 0:
        return access == Access::Write ? QL_GBK("无法写入文件") : QL_GBK("无法读取文件");
    case EACCES:
    case EPERM:
        return access == Access::Write ? QL_GBK("没有写入权限") : QL_GBK("没有读取权限");
    case ENOENT:
        return QL_GBK("文件不存在");
    case EROFS:
        return QL_GBK("文件系统是只读的");
    case ENOSPC:
    case EDQUOT:
        return QL_GBK("磁盘空间不足");
    case ENAMETOOLONG:
        return QL_GBK("文件名太长");
    case EIO:
        return QL_GBK("磁盘读写出错");
    default:
        return QL_GBK("系统错误 ") + decimal(error);
    }
}

// A path finding wins over the error number; the number decides only when the path gives an empty
// reason.
std::string failureReason(std::string_view gbkPath, int error, Access access) {
    std::string reason = reasonFromPath(gbkPath, access);
    return reason.empty() ? reasonFromError(error, access) : reason;
}

} // namespace

std::string writeFailureReason(std::string_view gbkPath, int error) {
    return failureReason(gbkPath, error, Access::Write);
}

std::string readFailureReason(std::string_view gbkPath, int error) {
    return failureReason(gbkPath, error, Access::Read);
}

std::string writeErrorReason(int error) {
    return reasonFromError(error, Access::Write);
}

} // namespace quillop::services

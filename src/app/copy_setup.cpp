#include "app/copy_setup.h"

#include "copy/copy_worker.h"
#include "copy/import_file.h"
#include "services/file_io.h"
#include "services/text.h"

#include <cerrno>
#include <cstring>

namespace quillop::app {

void setUpCopyRun(Application& application, std::function<void(bool written)> onWritten) {
    copy::ItemFetchSettings fetch;
    fetch.gatewayHost = application.shared().hosts.apiGatewayScheme + application.shared().hosts.apiGatewayHost;
    application.runControl().setItemWorkFactory(copy::copyWorkFactory(fetch));
    application.runControl().setImportFileWriter(
        [onWritten](const std::string& rows, int layout, const std::string& path) -> shell::ImportWriteResult {
            errno = 0;
            const bool written = copy::writeImportFile(rows, layout, path);
            const int error = errno;
            if (onWritten) {
                onWritten(written);
            }
            if (written) {
                return true;
            }
            return {false, importWriteFailureReason(path, error)};
        });
}

std::string importWriteFailureReason(const std::string& gbkPath, int error) {
    using services::findLastText;
    using services::npos;
    if (gbkPath.empty()) {
        return QL_GBK("文件名为空");
    }
    if (services::findText(gbkPath, "?") != npos) {
        return QL_GBK("路径中有无法保存的字符");
    }
    const std::size_t slash = findLastText(gbkPath, "/");
    const std::string folder = slash == npos ? std::string(".") : gbkPath.substr(0, slash == 0 ? 1 : slash);
    if (!services::isFolder(folder)) {
        return services::pathExists(folder) ? QL_GBK("路径中的文件夹是一个文件") : QL_GBK("文件夹不存在");
    }
    if (services::isFolder(gbkPath)) {
        return QL_GBK("同名的文件夹已经存在");
    }
    if (!services::isReplaceableTarget(gbkPath)) {
        return QL_GBK("文件是只读的");
    }
    switch (error) {
    case EACCES:
    case EPERM:
        return QL_GBK("没有写入权限");
    case EROFS:
        return QL_GBK("文件系统是只读的");
    case ENOSPC:
    case EDQUOT:
        return QL_GBK("磁盘空间不足");
    case ENAMETOOLONG:
        return QL_GBK("文件名太长");
    case 0:
        return QL_GBK("无法写入文件");
    default:
        return services::utf8ToGbk(std::strerror(error));
    }
}

} // namespace quillop::app

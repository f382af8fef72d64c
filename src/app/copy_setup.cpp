/*
 * Installs two callbacks in run control: one makes the work for each item, the other writes the
 * import file and turns a failure into a reason for the user. The gateway address is read once,
 * during set-up, so the hosts must be loaded before.
 */
#include "app/copy_setup.h"

#include "copy/copy_worker.h"
#include "copy/import_file.h"
#include "services/file_failure.h"

#include <cerrno>

namespace quillop::app {

void setUpCopyRun(Application& application, std::function<void(bool written)> onWritten) {
    copy::ItemFetchSettings fetch;
    fetch.gatewayHost = application.shared().hosts.apiGatewayScheme + application.shared().hosts.apiGatewayHost;
    application.runControl().setItemWorkFactory(copy::copyWorkFactory(fetch));
    application.runControl().setImportFileWriter(
        [onWritten](const std::string& rows, int layout, const std::string& path) -> shell::ImportWriteResult {
            // Cleared so that an error left by some earlier call is not reported as this write's.
            errno = 0;
            const bool written = copy::writeImportFile(rows, layout, path);
            // Saved before onWritten runs, since whatever the callback does may change errno.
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
    return services::writeFailureReason(gbkPath, error);
}

} // namespace quillop::app

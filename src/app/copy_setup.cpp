#include "app/copy_setup.h"

#include "copy/copy_worker.h"
#include "copy/import_file.h"

namespace quillop::app {

void setUpCopyRun(Application& application, std::function<void(bool written)> onWritten) {
    copy::ItemFetchSettings fetch;
    fetch.gatewayHost = application.shared().hosts.apiGatewayHost;
    application.runControl().setItemWorkFactory(copy::copyWorkFactory(fetch));
    application.runControl().setImportFileWriter(
        [onWritten](const std::string& rows, int layout, const std::string& path) {
            const bool written = copy::writeImportFile(rows, layout, path);
            if (onWritten) {
                onWritten(written);
            }
            return written;
        });
}

} // namespace quillop::app

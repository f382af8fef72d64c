#pragma once

#include "app/application.h"

#include <functional>
#include <string>

namespace quillop::app {

// Gives run control the copy chain as its per-item work and the import file as its end. `onWritten` hears
// whether each run's import file was written.
void setUpCopyRun(Application& application, std::function<void(bool written)> onWritten = {});

// Why an import file could not be written to `gbkPath`, for the user (GBK): looked up on the path as it is
// now, with `error` (the errno the failed write left) for what the path alone does not tell.
std::string importWriteFailureReason(const std::string& gbkPath, int error);

} // namespace quillop::app

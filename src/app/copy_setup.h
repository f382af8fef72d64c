#pragma once

#include "app/application.h"

#include <functional>

namespace quillop::app {

// Gives run control the copy chain as its per-item work and the import file as its end. `onWritten` hears
// whether each run's import file was written.
void setUpCopyRun(Application& application, std::function<void(bool written)> onWritten = {});

} // namespace quillop::app

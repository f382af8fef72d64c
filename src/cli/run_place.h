#pragma once

#include "app/install_paths.h"

#include <string>

namespace quillop::cli {

enum class RunPlaceChoice { Chosen, WrongUsage, Failed };

// The run place for the "--run-dir" argument as given (UTF-8, empty without the option): WrongUsage when it
// is not a folder, Failed when the installed program's data folder cannot be made; `error` says why.
RunPlaceChoice chooseRunPlace(const std::string& runDirectoryArgument, app::RunPlace& place, std::string& error);

} // namespace quillop::cli

/*
 * Turns the --run-dir argument into a run place. A given folder is made absolute and must already
 * exist; without one, app::chooseRunPlace gets an empty option and decides from the program's
 * folder. The error quotes the argument as typed.
 */
#include "cli/run_place.h"

#include "app/command_line.h"
#include "services/file_io.h"

namespace quillop::cli {

RunPlaceChoice chooseRunPlace(const std::string& runDirectoryArgument, app::RunPlace& place, std::string& error) {
    std::string runDirectoryOption;
    if (!runDirectoryArgument.empty()) {
        runDirectoryOption = app::absoluteArgumentPath(runDirectoryArgument);
        if (!services::isFolder(runDirectoryOption)) {
            error = "not a folder: " + runDirectoryArgument;
            return RunPlaceChoice::WrongUsage;
        }
    }
    return app::chooseRunPlace(services::programFolder(), runDirectoryOption, place, error) ? RunPlaceChoice::Chosen
                                                                                            : RunPlaceChoice::Failed;
}

} // namespace quillop::cli

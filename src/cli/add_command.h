#pragma once

#include <string>

namespace quillop::cli {

// quillop-cli add: `mode` is item, list or shop; `listFileArg` the --list argument as given (UTF-8, empty for
// list.txt in the run directory); `address` UTF-8; `runDirectoryGbk` absolute. Fills the list from the address
// as the add button does, waits for the crawl to end and writes the whole list back. 0 when at least one row
// was added, 1 when none, 2 for an unknown mode.
int runAddCommand(const std::string& mode, const std::string& listFileArg, const std::string& address,
                  const std::string& runDirectoryGbk);

} // namespace quillop::cli

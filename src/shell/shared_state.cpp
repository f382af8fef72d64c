#include "shell/shared_state.h"

#include "services/clock.h"
#include "services/text.h"

namespace quillop::shell {

using namespace quillop::services;

void deriveOutputTarget(OutputTarget& target, std::string_view path) {
    std::size_t slash = findLastText(path, "/");
    std::string_view name = path;
    if (slash == npos) {
        target.outputFolder.clear();
    } else {
        target.outputFolder = std::string(path.substr(0, slash + 1));
        name = path.substr(slash + 1);
    }
    std::size_t dot = findText(name, ".");
    target.outputBaseName = (dot == npos || dot == 0) ? std::string() : std::string(name.substr(0, dot));
    target.pictureFolder = target.outputFolder + target.outputBaseName;
}

std::string defaultSavePath(std::string_view runDirectory) {
    std::tm local = services::clock().localNow();
    // timegm reads the local broken-down time as if it were UTC: no zone conversion, as the count requires.
    long long seconds = static_cast<long long>(timegm(&local)) - 8 * 3600;
    return std::string(runDirectory) + "/csv" + decimal(seconds) + ".csv";
}

} // namespace quillop::shell

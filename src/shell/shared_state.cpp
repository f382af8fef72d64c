/*
 * Splits save paths into the folder, base name and picture folder of a run, and makes default
 * names from the clock. The split works on the text alone, while the functions that check or claim
 * a target also ask the file system. A generated name is "csv" followed by a count of seconds, and
 * a name already taken is passed over by counting up.
 */
#include "shell/shared_state.h"

#include "services/clock.h"
#include "services/file_io.h"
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
    // The first dot ends the base name: "/out/a.b.csv" gives the folder "/out/", the base name "a"
    // and the picture folder "/out/a".
    std::size_t dot = findText(name, ".");
    target.outputBaseName = (dot == npos || dot == 0) ? std::string() : std::string(name.substr(0, dot));
    target.pictureFolder = target.outputFolder + target.outputBaseName;
}

namespace {

// A local reading of 1970-01-01 09:00:00 counts as 32400 seconds, less 28800, which gives 3600.
long long defaultSaveSeconds() {
    std::tm local = services::clock().localNow();
    // timegm reads the local broken-down time as if it were UTC: no zone conversion, as the count requires.
    return static_cast<long long>(timegm(&local)) - 8 * 3600;
}

std::string defaultSavePathAt(std::string_view folder, long long seconds) {
    return std::string(folder) + "/csv" + decimal(seconds) + ".csv";
}

} // namespace

std::string defaultSavePath(std::string_view runDirectory) {
    return defaultSavePathAt(runDirectory, defaultSaveSeconds());
}

std::string withCsvSuffix(std::string_view path) {
    std::string out(path);
    if (findText(out, ".") == npos) {
        out += ".csv";
    }
    return out;
}

bool runTargetFromPath(OutputTarget& target, std::string_view path) {
    // Built apart, so that a refused path leaves `target` as it was.
    OutputTarget derived;
    derived.savePath = withCsvSuffix(path);
    deriveOutputTarget(derived, derived.savePath);
    // The base name is tested first: an empty path has become ".csv" by now, so `front()` does not
    // meet an empty string.
    if (derived.outputBaseName.empty() || derived.savePath.front() != '/' || isFolder(derived.savePath)) {
        return false;
    }
    target = std::move(derived);
    return true;
}

bool reserveGeneratedTarget(OutputTarget& target) {
    const std::string& name = target.outputBaseName;
    long long seconds = 0;
    // At least one digit and at most 18 (21 characters less the prefix), which fits a `long long`,
    // so `std::stoll` cannot throw.
    const bool numbered = name.size() > 3 && name.compare(0, 3, "csv") == 0 &&
                          name.find_first_not_of("0123456789", 3) == std::string::npos && name.size() < 22;
    if (numbered) {
        seconds = std::stoll(name.substr(3));
    }
    std::string folder = target.outputFolder;
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // Bounded, so that a folder where nothing can be made does not keep the start busy.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (!pathExists(target.savePath)) {
            if (makeFolder(target.pictureFolder)) {
                return true;
            }
            // The folder could not be made and is not there either, so the name is not what is in
            // the way and another second would not help.
            if (!pathExists(target.pictureFolder)) {
                return false;
            }
        }
        if (!numbered) {
            return false;
        }
        target.savePath = defaultSavePathAt(folder, ++seconds);
        deriveOutputTarget(target, target.savePath);
    }
    return false;
}

std::string unusedDefaultSavePath(std::string_view folder) {
    long long seconds = defaultSaveSeconds();
    std::string path = defaultSavePathAt(folder, seconds);
    while (pathExists(path)) {
        path = defaultSavePathAt(folder, ++seconds);
    }
    return path;
}

} // namespace quillop::shell

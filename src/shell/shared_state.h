#pragma once

// The process-wide state that the subsystems share. It lives for the whole process and is never saved.

#include "shell/copy_options.h"
#include "shell/host_settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillop::shell {

struct AppCredential {
    std::string appKey;
    std::string appSecret;
};

using CredentialList = std::vector<AppCredential>;

// Where a run writes. `savePath` is the text of the save-path box; the other fields are derived from a path
// only by `deriveOutputTarget`, so text typed by hand changes `savePath` alone.
struct OutputTarget {
    std::string savePath;
    std::string outputFolder;
    std::string outputBaseName;
    std::string pictureFolder;
};

// Fills `outputFolder`, `outputBaseName` and `pictureFolder` from `path` (GBK, "/" between path parts).
void deriveOutputTarget(OutputTarget& target, std::string_view path);

// ".csv" appended to a path that holds no "." at all, as the browse operation takes a chosen name.
std::string withCsvSuffix(std::string_view path);
// The target a run writes to, from the text of the save-path box: ".csv" appended as above; false for an
// empty base name, a relative path or a path naming a folder.
bool runTargetFromPath(OutputTarget& target, std::string_view path);
// Takes a generated name for a run: its picture folder is made exclusively, so that no other run shares it;
// when that fails or the file exists, the next second's name is tried. Returns whether a folder was made.
bool reserveGeneratedTarget(OutputTarget& target);

// The run directory, "/csv", the seconds from 1970-01-01 08:00:00 to the local clock reading (both read as
// local times), ".csv".
std::string defaultSavePath(std::string_view runDirectory);
// The same for the clock's second, or for the first later second whose file does not exist yet.
std::string unusedDefaultSavePath(std::string_view folder);

// Written on the UI thread only, except as noted.
struct SharedState {
    // Written once at start-up, read-only afterwards (workers read it without a lock).
    CredentialList credentials;
    // A position in `credentials` from 1; read and advanced under the run lock.
    int currentCredential = 0;
    // "", "单品", "列表" or "店铺" (GBK).
    std::string inputMode;
    OutputTarget output;
    // The default save path last proposed; a run started on it takes it as a generated name.
    std::string generatedSavePath;
    CopyOptions options;
    // Read once at start-up, read-only afterwards.
    HostSettings hosts;
    std::string runDirectory;
};

} // namespace quillop::shell

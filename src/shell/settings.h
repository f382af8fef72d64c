#pragma once

// The settings file options.ini and the browse operation of the save path. The page's controls are the
// `CopyOptions` model; the dialogs belong to the window, so these take what the user chose.

#include "shell/copy_options.h"
#include "shell/shared_state.h"
#include "shell/ui_thread.h"

#include <string>
#include <string_view>

namespace quillop::shell {

// runDirectory + "/options/options.ini" (GBK).
std::string settingsFilePath(std::string_view runDirectory);

// Fills the page and the in-memory fields from the file; a missing file or key gives the key's default.
void loadSettings(CopyOptions& options, std::string_view settingsPath);

// Writes the page to the file key by key and sets the in-memory fields. Shows "已经保存！" and returns true
// only when every write succeeded, and otherwise says which file failed and why; with no failure policy shown
// it writes the four check boxes only and asks for a policy.
bool saveSettings(CopyOptions& options, std::string_view settingsPath, UiThread& ui);

// Takes the path chosen in the save dialog: ".csv" is appended when the path holds no "." at all, and the
// output target is derived from it. When no base name comes out, the user is told and the save path is
// emptied; false then.
bool browseSavePath(OutputTarget& output, std::string_view chosenPath, UiThread& ui);

} // namespace quillop::shell

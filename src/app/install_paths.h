#pragma once

// Where a program keeps its files. Run from its build tree it keeps everything in its own folder; installed
// (its "../share/<id>/hosts.ini" exists) it keeps them in the user's data folder and proposes import files in
// the user's documents folder; "--run-dir DIR" puts everything in DIR.

#include <string>
#include <string_view>

namespace quillop::app {

struct RunPlace {
    std::string runDirectory; // GBK, no trailing "/"
    std::string saveFolder;   // where default import-file paths are proposed (GBK)
    bool installed = false;
};

// `programFolder` + "/../share/<id>/hosts.ini" (GBK): the hosts template an installed program ships.
std::string installedHostsTemplate(std::string_view programFolder);

// $HOME when it is absolute, else the password database's home folder (GBK).
std::string homeFolder();
// $XDG_DATA_HOME/quillop, or ~/.local/share/quillop when the variable is unset or not absolute (GBK).
std::string userDataFolder();
// XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset or not absolute) when that is a
// folder, else ~/Documents when it is a folder, else the home folder (GBK).
std::string documentsFolder();

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file, "$HOME" replaced by `home` (UTF-8);
// empty when the file does not set it to "$HOME..." or an absolute path.
std::string documentsFolderSetting(std::string_view userDirsText, std::string_view home);

// The calls that put a finished copy in place under its name without replacing a file already there (native
// paths); each returns 0, or -1 with errno set, as the system calls do. Tests replace them to stand for file
// systems that lack them.
struct PlacingCalls {
    int (*link)(const char* from, const char* to);
    int (*renameNoReplace)(const char* from, const char* to);
};
PlacingCalls systemPlacingCalls();

// Copies the file `templatePath` to `target` (GBK) unless `target` exists, even when another start copies it at
// the same time, on any file system: a start never finds `target` half written. False when it cannot.
bool copyUnlessPresent(const std::string& templatePath, const std::string& target,
                       const PlacingCalls& calls = systemPlacingCalls());

// The place for a program in `programFolder` (GBK) started with `runDirectoryOption` (GBK, empty without
// "--run-dir"). An installed program's data folder is made on its first start with options/ in it, and the
// hosts template is copied there when options/hosts.ini does not exist. False with `error` (UTF-8) when that
// fails.
bool chooseRunPlace(std::string_view programFolder, const std::string& runDirectoryOption, RunPlace& place,
                    std::string& error);

} // namespace quillop::app

#pragma once

// Files on disk. Paths are GBK texts inside the core and become UTF-8 here, at the file system.

#include <string>
#include <string_view>

namespace quillop::services {

std::string nativePath(std::string_view gbkPath);

// Reads a whole file; false when it cannot be opened or read.
bool readWholeFile(std::string_view gbkPath, std::string& contents);

// Writes `contents` whole or not at all: a temporary file beside the target, every byte checked, then renamed
// over it. An existing target without any write permission bit counts as read-only, as the Windows read-only
// attribute did, and is left as it was. A symbolic link is followed: the file it names is replaced. A path
// holding "?" (what the GBK conversion makes of a character it cannot hold) is refused.
bool writeFileAtomically(std::string_view gbkPath, std::string_view contents);

// As writeFileAtomically for a file only its owner may read: the temporary file is created with mode 0600 and
// the file ends 0600 whatever the umask or the replaced file's mode. Links are not followed.
bool writePrivateFileAtomically(std::string_view gbkPath, std::string_view contents);

// False when `gbkPath` exists and is not a regular file, or is a file without any write permission bit (the
// read-only attribute of the system's files).
bool isReplaceableTarget(std::string_view gbkPath);

// Creates one folder level; false when it exists already or cannot be made (a path holding "?" included).
bool makeFolder(std::string_view gbkPath);

// Writes every byte to an open file, going on after interrupted writes; false on a failed write.
bool writeAll(int fd, std::string_view data);
// Removes a folder only when it is empty.
bool removeEmptyFolder(std::string_view gbkPath);
// Puts a written file and the folder entry naming it on the disk.
bool syncFileAndFolder(std::string_view gbkPath);
bool pathExists(std::string_view gbkPath);
bool isFolder(std::string_view gbkPath);

// The folder that holds the running program, without a trailing "/" (GBK).
std::string programFolder();

} // namespace quillop::services

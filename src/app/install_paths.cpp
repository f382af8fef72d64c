#include "app/install_paths.h"

#include "quillop_version.h"
#include "services/file_io.h"
#include "services/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillop::app {

namespace {

constexpr std::string_view kFolderName = "quillop";

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

bool isNativeFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string nativeHome() {
    if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
        return withoutTrailingSlashes(home);
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && isAbsolute(entry->pw_dir)) {
        return withoutTrailingSlashes(entry->pw_dir);
    }
    return "/";
}

// An XDG base folder: the variable's value when it is absolute, else the fallback under home.
std::string baseFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); isAbsolute(value)) {
        return withoutTrailingSlashes(value);
    }
    return nativeHome() + underHome;
}

std::string nativeUserDataFolder() {
    return baseFolder("XDG_DATA_HOME", "/.local/share") + "/" + std::string(kFolderName);
}

// Makes `path` and any missing folder above it, private to the user as data folders are.
bool makeFolders(const std::string& path) {
    if (isNativeFolder(path)) {
        return true;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
        return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isNativeFolder(path));
}

// Holds an exclusive lock on a folder while it lives, so that starts placing a file in it take turns; where the
// file system has no such locks, nothing is held.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

int systemLink(const char* from, const char* to) {
    return ::link(from, to);
}

int systemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Creates `path` (native) only when nothing is there, and writes `contents` whole; a file half written is
// removed. EEXIST in errno when something was there.
bool createAndWrite(const std::string& path, std::string_view contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    while (written && !contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n > 0) {
            contents.remove_prefix(static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            written = false;
        }
    }
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(path.c_str());
    }
    return written;
}

// Puts the finished copy `temporary` in place as `target` (both native) unless `target` exists. A hard link or
// a rename that may not replace do it in one step; some file systems (vfat, exFAT, some FUSE folders) have
// neither, and there the copy is written straight into a new file, which the folder lock keeps other starts
// from reading half written.
bool placeUnlessPresent(const std::string& temporary, const std::string& target, std::string_view contents,
                        const PlacingCalls& calls) {
    if (calls.link(temporary.c_str(), target.c_str()) == 0 || errno == EEXIST) {
        return true;
    }
    if (calls.renameNoReplace(temporary.c_str(), target.c_str()) == 0 || errno == EEXIST) {
        return true;
    }
    return createAndWrite(target, contents) || errno == EEXIST;
}

// A quoted user-dirs value: backslash takes the next character as it is.
std::string unquote(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        value += text[i];
    }
    return value;
}

} // namespace

PlacingCalls systemPlacingCalls() {
    return {systemLink, systemRenameNoReplace};
}

bool copyUnlessPresent(const std::string& templatePath, const std::string& target, const PlacingCalls& calls) {
    const std::string nativeTarget = services::nativePath(target);
    const std::size_t slash = nativeTarget.rfind('/');
    const FolderLock lock(slash == std::string::npos ? "." : slash == 0 ? "/" : nativeTarget.substr(0, slash));
    if (services::pathExists(target)) {
        return true;
    }
    std::string contents;
    if (!services::readWholeFile(templatePath, contents)) {
        return false;
    }
    const std::string temporary = target + ".new-" + std::to_string(::getpid());
    if (!services::writeFileAtomically(temporary, contents)) {
        return false;
    }
    const std::string nativeTemporary = services::nativePath(temporary);
    const bool placed = placeUnlessPresent(nativeTemporary, nativeTarget, contents, calls);
    ::unlink(nativeTemporary.c_str());
    return placed;
}

std::string installedHostsTemplate(std::string_view programFolder) {
    return std::string(programFolder) + "/../share/" + kApplicationId + "/hosts.ini";
}

std::string homeFolder() {
    return services::utf8ToGbk(nativeHome());
}

std::string userDataFolder() {
    return services::utf8ToGbk(nativeUserDataFolder());
}

std::string documentsFolderSetting(std::string_view userDirsText, std::string_view home) {
    std::string found;
    std::size_t start = 0;
    while (start < userDirsText.size()) {
        std::size_t end = userDirsText.find('\n', start);
        if (end == std::string_view::npos) {
            end = userDirsText.size();
        }
        std::string_view line = userDirsText.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        const std::string value = unquote(line.substr(key.size(), line.size() - key.size() - 1));
        // Later lines win, as when the file is read by a shell.
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            found = withoutTrailingSlashes(std::string(home) + value.substr(5));
        } else if (value.starts_with("/")) {
            found = withoutTrailingSlashes(value);
        }
    }
    return found;
}

std::string documentsFolder() {
    const std::string home = nativeHome();
    std::string text;
    const std::string userDirs = baseFolder("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs";
    if (services::readWholeFile(services::utf8ToGbk(userDirs), text)) {
        if (std::string setting = documentsFolderSetting(text, home); !setting.empty() && isNativeFolder(setting)) {
            return services::utf8ToGbk(setting);
        }
    }
    if (isNativeFolder(home + "/Documents")) {
        return services::utf8ToGbk(home + "/Documents");
    }
    return services::utf8ToGbk(home);
}

bool chooseRunPlace(std::string_view programFolder, const std::string& runDirectoryOption, RunPlace& place,
                    std::string& error) {
    if (!runDirectoryOption.empty()) {
        place = {runDirectoryOption, runDirectoryOption, false};
        return true;
    }
    const std::string hostsTemplate = installedHostsTemplate(programFolder);
    if (!services::pathExists(hostsTemplate)) {
        place = {std::string(programFolder), std::string(programFolder), false};
        return true;
    }
    const std::string folder = nativeUserDataFolder();
    if (!makeFolders(folder + "/options")) {
        error = "cannot make the folder " + folder + "/options: " + std::strerror(errno);
        return false;
    }
    const std::string runDirectory = services::utf8ToGbk(folder);
    if (!copyUnlessPresent(hostsTemplate, runDirectory + "/options/hosts.ini")) {
        error = "cannot copy " + services::gbkToUtf8(hostsTemplate) + " to " + folder + "/options/hosts.ini";
        return false;
    }
    place = {runDirectory, documentsFolder(), true};
    return true;
}

} // namespace quillop::app

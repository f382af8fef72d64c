/*
 * Converts each GBK path to the native form and works on it with POSIX calls, reporting failure by
 * return value instead of exceptions of its own. Reads collect everything before handing it over.
 * Both atomic writers fill a uniquely named temporary file beside the target and rename it into
 * place, removing it if a step fails. They differ in link handling, permissions and syncing.
 */
#include "services/file_io.h"

#include "services/text.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillop::services {

std::string nativePath(std::string_view gbkPath) {
    return gbkToUtf8(gbkPath);
}

bool readWholeFile(std::string_view gbkPath, std::string& contents) {
    int fd = ::open(nativePath(gbkPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX systems, so folders are turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string data;
    // The size is only a hint for the allocation: the loop runs until read returns 0, so a file
    // that grows meanwhile is still read to its end.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The caller's string changes only here, so a failed read leaves it as it was.
    contents = std::move(data);
    return true;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the next round sends
        // the other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Together with the process id this gives each temporary file its own name, even when several
// threads write the same target.
std::atomic<unsigned> temporaryCounter{0};

// A character the GBK code page cannot hold became "?" on its way into the core. On Windows such a path can
// not be written; here it would name another file, so it is refused the same way.
bool namesAnotherFile(std::string_view gbkPath) {
    return gbkPath.find('?') != std::string_view::npos;
}

// The file a chain of symbolic links ends at (even when it does not exist yet), so that a write replaces that
// file and keeps the links.
std::string followLinks(std::string path) {
    // The limit ends a circle of links, which would otherwise be followed forever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        char buf[4096];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
        if (n <= 0) {
            return path;
        }
        std::string next(buf, static_cast<std::size_t>(n));
        // A relative link counts from the folder holding the link: "/a/link" pointing to "b.txt"
        // leads to "/a/b.txt".
        if (next.front() != '/') {
            const std::size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    return path;
}

} // namespace

bool writeFileAtomically(std::string_view gbkPath, std::string_view contents) {
    if (namesAnotherFile(gbkPath)) {
        return false;
    }
    const std::string target = followLinks(nativePath(gbkPath));
    if (target.empty() || target.back() == '/') {
        return false;
    }
    if (!isReplaceableTarget(gbkPath)) {
        return false;
    }
    // A replaced file keeps its permissions; a new one gets what the umask leaves of read and write for all.
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;
    const mode_t mode = existed ? (st.st_mode & 07777) : 0666;
    const std::string temporary =
        target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, contents);
    // The close comes first in the expression, so it runs even after a failed write, and its own
    // failure counts too.
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        // The umask also cut the mode given to open: a kept 0664 under umask 022 would end as 0644
        // without this.
        if (existed) {
            ::chmod(temporary.c_str(), mode);
        }
        // Both names lie in the same folder, so the rename swaps the file in one step and readers
        // see the old or the new contents, never a part.
        ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool writePrivateFileAtomically(std::string_view gbkPath, std::string_view contents) {
    if (namesAnotherFile(gbkPath)) {
        return false;
    }
    const std::string target = nativePath(gbkPath);
    if (target.empty() || target.back() == '/') {
        return false;
    }
    const std::string temporary =
        target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter.fetch_add(1));
    // O_EXCL makes the open fail if the name is already taken, so an existing file or link is
    // never written through.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The umask can only take bits away; fchmod makes the mode exact before any secret byte is written.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // The rename waits for a successful fsync, so that the final name is not given to data that
    // has yet to reach the disk.
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

// The mode bits are tested, not this process's own rights, so a true result does not promise that
// a write will succeed. A path that stat cannot reach also counts as replaceable.
bool isReplaceableTarget(std::string_view gbkPath) {
    struct stat st {};
    if (::stat(nativePath(gbkPath).c_str(), &st) != 0) {
        return true;
    }
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool makeFolder(std::string_view gbkPath) {
    return !namesAnotherFile(gbkPath) && ::mkdir(nativePath(gbkPath).c_str(), 0777) == 0;
}

bool removeEmptyFolder(std::string_view gbkPath) {
    return ::rmdir(nativePath(gbkPath).c_str()) == 0;
}

bool syncFileAndFolder(std::string_view gbkPath) {
    const std::string path = nativePath(gbkPath);
    const std::size_t slash = path.rfind('/');
    // "/a.txt" gives "/", "dir/a.txt" gives "dir" and a bare name gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    bool ok = true;
    for (const auto& [name, flags] : {std::pair{path, O_RDONLY}, std::pair{folder, O_RDONLY | O_DIRECTORY}}) {
        const int fd = ::open(name.c_str(), flags | O_CLOEXEC);
        // The earlier result is tested last, so the folder is still synced when the file's sync
        // failed.
        ok = fd >= 0 && ::fsync(fd) == 0 && ok;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return ok;
}

bool pathExists(std::string_view gbkPath) {
    struct stat st {};
    return ::stat(nativePath(gbkPath).c_str(), &st) == 0;
}

bool isFolder(std::string_view gbkPath) {
    struct stat st {};
    return ::stat(nativePath(gbkPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string programFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    // readlink adds no terminating zero, so the length it returned sets the end of the text.
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A program directly under the root keeps the "/", as cutting it would leave an empty path.
    path.resize(slash == 0 ? 1 : slash);
    return utf8ToGbk(path);
}

} // namespace quillop::services

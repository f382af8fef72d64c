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
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string data;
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
    contents = std::move(data);
    return true;
}

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::atomic<unsigned> temporaryCounter{0};

} // namespace

bool writeFileAtomically(std::string_view gbkPath, std::string_view contents) {
    const std::string target = nativePath(gbkPath);
    if (target.empty() || target.back() == '/') {
        return false;
    }
    if (!isReplaceableTarget(gbkPath)) {
        return false;
    }
    struct stat st {};
    mode_t mode = 0644;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    const std::string temporary =
        target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, contents);
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        ::chmod(temporary.c_str(), mode);
        ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool isReplaceableTarget(std::string_view gbkPath) {
    struct stat st {};
    if (::stat(nativePath(gbkPath).c_str(), &st) != 0) {
        return true;
    }
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool makeFolder(std::string_view gbkPath) {
    return ::mkdir(nativePath(gbkPath).c_str(), 0755) == 0;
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
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    path.resize(slash == 0 ? 1 : slash);
    return utf8ToGbk(path);
}

} // namespace quillop::services

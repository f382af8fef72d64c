#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quillop::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // UTF-8 path, without a trailing "/"; ASCII only, so it is also a valid GBK path.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole contents of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Every file and folder under `root` (relative names) with its size, to see that nothing was added or changed.
std::map<std::string, std::uintmax_t> treeSnapshot(const std::string& root);

} // namespace quillop::testing

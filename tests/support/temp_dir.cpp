/*
 * Gives a test its own scratch folder, plus whole-file reads and a size map of a tree to compare
 * before and after an action.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillop::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillop-test-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern, so path_ is taken only after it succeeds.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restores the owner's rights in case a test took them from the folder; the error_code
    // overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::uintmax_t> treeSnapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::uintmax_t> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return entries;
}

} // namespace quillop::testing

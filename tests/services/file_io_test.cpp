/*
 * Writes real files in a temporary folder and checks what an atomic write must preserve: symbolic
 * links, permission bits and the exact file name. The results are read back through readWholeFile
 * or looked up on the file system, so a write is judged by what is on disk as well as by its
 * return value.
 */
#include "services/file_io.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using quillop::testing::g;
using quillop::testing::TempDir;
using namespace quillop::services;
namespace fs = std::filesystem;

namespace {

// A failed read is recorded without stopping the test, because ASSERT_TRUE cannot be used in a
// function that returns a value.
std::string contentsOf(const std::string& path) {
    std::string text;
    EXPECT_TRUE(readWholeFile(path, text)) << path;
    return text;
}

TEST(FileWrite, ALinkKeepsPointingAtTheFileItNames) {
    TempDir dir;
    fs::create_directories(dir.file("real"));
    ASSERT_TRUE(writeFileAtomically(dir.file("real/options.ini"), "old"));
    // A relative link target resolves against the folder holding the link, not the working
    // directory.
    fs::create_symlink("real/options.ini", dir.file("options.ini"));
    // A link to a file not made yet: the write makes that file.
    fs::create_symlink("real/later.txt", dir.file("later.txt"));

    ASSERT_TRUE(writeFileAtomically(dir.file("options.ini"), "new"));
    ASSERT_TRUE(writeFileAtomically(dir.file("later.txt"), "made"));
    // is_symlink looks at the link itself: renaming a new file over the link's own name would
    // leave a regular file here.
    EXPECT_TRUE(fs::is_symlink(dir.file("options.ini")));
    EXPECT_TRUE(fs::is_symlink(dir.file("later.txt")));
    EXPECT_EQ(contentsOf(dir.file("real/options.ini")), "new");
    EXPECT_EQ(contentsOf(dir.file("real/later.txt")), "made");
}

TEST(FileWrite, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    TempDir dir;
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could return early.
    const mode_t previous = ::umask(077);
    const bool written = writeFileAtomically(dir.file("private.txt"), "x");
    ::umask(previous);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("private.txt").c_str(), &st), 0);
    // 0666 with the bits of 077 cleared is 0600; the 0777 mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(::chmod(dir.file("private.txt").c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(dir.file("private.txt"), "y"));
    ASSERT_EQ(::stat(dir.file("private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(FileWrite, APathHoldingAnUnconvertibleCharacterIsRefused) {
    TempDir dir;
    // "😀" has no GBK form: it arrives in the core as "?".
    const std::string path = g(dir.file("list😀.txt"));
    // Makes sure the path really holds the replacement character, or the refusals below would
    // prove nothing.
    ASSERT_NE(path.find('?'), std::string::npos);
    EXPECT_FALSE(writeFileAtomically(path, "rows"));
    EXPECT_FALSE(makeFolder(g(dir.file("pictures😀"))));
    // Neither a file, a folder nor a temporary leftover may remain after a refusal.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // Chinese names are written under their own name.
    ASSERT_TRUE(writeFileAtomically(g(dir.file("宝贝列表.txt")), "rows"));
    EXPECT_TRUE(fs::exists(dir.file("宝贝列表.txt")));
}

} // namespace

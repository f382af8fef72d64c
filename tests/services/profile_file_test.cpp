/*
 * Checks reading and changing single values in INI text, first on strings and then on files. The
 * read table pairs a text with the value to be found, or with none. The write table gives the
 * complete text expected after a change, and each result is read back through the reading
 * function, so the two must agree on which line counts. The file tests compare exact bytes and
 * check that a refused write leaves the directory as it was.
 */
#include "services/file_io.h"
#include "services/profile_file.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace quillop::services {
namespace {

using testing::g;
using testing::TempDir;

// An expected value of nullopt means the key is not found, which differs from an empty string, the
// value of a key with nothing after its equals sign.
struct ReadCase {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    std::optional<std::string> expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValueAsWindowsDoes) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(profileValue(c.text, c.section, c.key), c.expected);
}

// "\x81]" is a double-byte character whose trail byte is "]".
const std::string kTrailBracketName = "A\x81]B";

// Spaces and tabs are dropped around names and values but kept inside, so "  v w \t" reads as "v
// w", while the double-byte blank A1 A1 belongs to the value. The search stays in the first
// section of the wanted name: with a=1 under [S] and k=2 under a later [s], k is not found. In the
// double-byte section name the first "]" is half a character and must not close the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"Plain", "[DL_PIC]\r\ndownload=x\r\n", "DL_PIC", "download", "x"},
        ReadCase{"SectionAndKeyIgnoreCase", "[dl_pic]\r\nDownLoad=x\r\n", "DL_PIC", "download", "x"},
        ReadCase{"LfEndings", "[S]\nk=v\nother=w\n", "S", "other", "w"},
        ReadCase{"LastLineUnterminated", "[S]\r\nk=v", "S", "k", "v"},
        ReadCase{"BlanksAroundEverything", "  [ S ]  \r\n\t k \t=  v w \t\r\n", "S", "k", "v w"},
        ReadCase{"FullWidthBlankIsKept", "[S]\r\nk=\xA1\xA1v\r\n", "S", "k", "\xA1\xA1v"},
        ReadCase{"EmptyValue", "[S]\r\nk=\r\n", "S", "k", ""},
        ReadCase{"ValueHoldsEquals", "[S]\r\nk=a=b\r\n", "S", "k", "a=b"},
        ReadCase{"FirstKeyWins", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "1"},
        ReadCase{"FirstSectionWinsEvenWithoutTheKey", "[S]\r\na=1\r\n[T]\r\n[s]\r\nk=2\r\n", "S", "k", std::nullopt},
        ReadCase{"KeyOfAnotherSection", "[S]\r\na=1\r\n[T]\r\nk=2\r\n", "S", "k", std::nullopt},
        ReadCase{"KeyBeforeAnySection", "k=0\r\n[S]\r\n", "S", "k", std::nullopt},
        ReadCase{"MissingSection", "[S]\r\nk=1\r\n", "T", "k", std::nullopt},
        ReadCase{"CommentIsNoKey", "[S]\r\n;k=1\r\nk=2\r\n", "S", "k", "2"},
        ReadCase{"DoubleByteSectionName", "[" + kTrailBracketName + "]\r\nk=1\r\n", kTrailBracketName, "k", "1"},
        ReadCase{"ChineseKeyAndValue", g("[替换]\r\n标题=正品\r\n"), g("替换"), g("标题"), g("正品")},
        ReadCase{"EmptyText", "", "S", "k", std::nullopt},
        ReadCase{"LoneCrEndsALine", "[S]\rk=v\rother=w", "S", "k", "v"},
        ReadCase{"LoneCrAtTheEnd", "[S]\nb=1\r", "S", "b", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileRead, CutsLongValues) {
    // Five characters over the limit are cut off; the second text sits exactly at the limit and
    // must come back whole, which catches a cut that is one too short.
    std::string text = "[S]\r\nk=" + std::string(kProfileValueLimit + 5, 'x') + "\r\n";
    EXPECT_EQ(profileValue(text, "S", "k"), std::string(kProfileValueLimit, 'x'));
    text = "[S]\r\nk=" + std::string(kProfileValueLimit, 'y') + "\r\n";
    EXPECT_EQ(profileValue(text, "S", "k"), std::string(kProfileValueLimit, 'y'));
}

struct WriteCase {
    const char* name;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    // The complete text, so a change to any other line or line ending shows up.
    std::string after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOneLineAndKeepsTheRest) {
    const WriteCase& c = GetParam();
    std::string written = withProfileValue(c.before, c.section, c.key, c.value);
    EXPECT_EQ(written, c.after);
    // Reading back with the same section and key must find the new value, even where the text
    // holds the key or the section twice.
    EXPECT_EQ(profileValue(written, c.section, c.key), c.value);
}

// A replaced line keeps the key's spelling from the file, loses its blanks and ends in CR LF: "
// Key = old \n" becomes "Key=new\r\n", while its neighbours keep their plain line feeds. A new key
// goes after the last line of its section that is not blank, comments included. A new section is
// set off by one blank line, unless the text is empty or already ends in one. A lone CR counts as
// a line end, so "b=1\r" gets no further one before the new key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(
        WriteCase{"EmptyFile", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        WriteCase{"ReplaceInPlaceKeepsKeyNameAndNeighbours", "[s]\nA=1\n Key = old \nB=2\n", "S", "key", "new",
                  "[s]\nA=1\nKey=new\r\nB=2\n"},
        WriteCase{"ReplaceOnlyTheFirstMatch", "[S]\r\nk=1\r\nk=2\r\n", "S", "k", "3", "[S]\r\nk=3\r\nk=2\r\n"},
        WriteCase{"AppendToSectionBeforeBlankLines", "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n", "S", "k", "v",
                  "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\nb=2\r\n"},
        WriteCase{"AppendAfterCommentInSection", "[S]\r\na=1\r\n; note\r\n[T]\r\n", "S", "k", "v",
                  "[S]\r\na=1\r\n; note\r\nk=v\r\n[T]\r\n"},
        WriteCase{"AppendToEmptySectionAtTheEnd", "[S]", "s", "k", "v", "[S]\r\nk=v\r\n"},
        WriteCase{"AppendToFirstOfTwoSameSections", "[S]\r\n[T]\r\n[S]\r\n", "S", "k", "v",
                  "[S]\r\nk=v\r\n[T]\r\n[S]\r\n"},
        WriteCase{"NewSectionAfterUnterminatedLine", "[T]\r\nb=2", "S", "k", "v", "[T]\r\nb=2\r\n\r\n[S]\r\nk=v\r\n"},
        WriteCase{"NewSectionAfterBlankLine", "; top\n\n", "S", "k", "v", "; top\n\n[S]\r\nk=v\r\n"},
        WriteCase{"ChineseValue", "[S]\r\nk=\r\n", "S", "k", g("假"), "[S]\r\nk=" + g("假") + "\r\n"},
        WriteCase{"AppendAfterLastLineEndingInLoneCr", "[S]\nb=1\r", "S", "k", "v", "[S]\nb=1\rk=v\r\n"},
        WriteCase{"ReplaceLineEndingInLoneCr", "[S]\rk=1\rb=2", "S", "k", "3", "[S]\rk=3\r\nb=2"}),
    [](const auto& info) { return std::string(info.param.name); });

class ProfileFile : public ::testing::Test {
protected:
    // Declared before path, whose initializer uses it. Each test gets a fixture of its own, so
    // options.ini does not exist when a test begins.
    TempDir dir;
    std::string path = dir.file("options.ini");
};

TEST_F(ProfileFile, WriteCreatesTheFileAndReadFindsIt) {
    // A file that does not exist reads like one without the key: the fallback comes back.
    EXPECT_EQ(readProfileString(path, "S", "k", "fallback"), "fallback");
    ASSERT_TRUE(writeProfileString(path, "S", "k", g("真")));
    ASSERT_TRUE(writeProfileString(path, "S", "j", "2"));
    EXPECT_EQ(readProfileString(path, "s", "K", "fallback"), g("真"));
    EXPECT_EQ(readProfileString(path, "S", "missing", "fallback"), "fallback");
    std::string text;
    ASSERT_TRUE(readWholeFile(path, text));
    // The second key joined the existing section after the first one instead of opening another
    // [S].
    EXPECT_EQ(text, "[S]\r\nk=" + g("真") + "\r\nj=2\r\n");
}

TEST_F(ProfileFile, ForeignSectionsAndCommentsSurviveAWrite) {
    // Mixes both kinds of line ending, blanks around a foreign value and a last line without an
    // end, so a writer that tidied up the whole file would be noticed.
    const std::string before = "; written by hand\n[Other]\nx = 1 \n\n[S]\r\nk=old\r\n# trailing note";
    ASSERT_TRUE(writeFileAtomically(path, before));
    ASSERT_TRUE(writeProfileString(path, "S", "k", "new"));
    std::string text;
    ASSERT_TRUE(readWholeFile(path, text));
    EXPECT_EQ(text, "; written by hand\n[Other]\nx = 1 \n\n[S]\r\nk=new\r\n# trailing note");
}

TEST_F(ProfileFile, UnwritableTargetsFailAndChangeNothing) {
    // Each target is unwritable in a way that holds for root too.
    const std::string readOnly = dir.file("readonly.ini");
    ASSERT_TRUE(writeFileAtomically(readOnly, "[S]\r\nk=1\r\n"));
    // Mode 0444 does not stop root, nor a rename over the file, which needs write permission on
    // the directory only. The refusal expected next therefore takes a look at the file's own mode.
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    EXPECT_FALSE(writeProfileString(readOnly, "S", "k", "2"));
    EXPECT_EQ(readProfileString(readOnly, "S", "k"), "1");

    const std::string folder = dir.file("folder.ini");
    // A directory that bears the name of the target must neither be replaced nor be read as a
    // file.
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(writeProfileString(folder, "S", "k", "2"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(readProfileString(folder, "S", "k", "none"), "none");

    const std::string plainFile = dir.file("plain");
    ASSERT_TRUE(writeFileAtomically(plainFile, "data"));
    // Here the parent is a regular file, so no path below it can exist.
    EXPECT_FALSE(writeProfileString(plainFile + "/options.ini", "S", "k", "2"));

    // A missing parent directory makes the write fail; it is not created on the way.
    EXPECT_FALSE(writeProfileString(dir.file("missing/options.ini"), "S", "k", "2"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    // Nothing but the prepared entries is left behind (no temporary files).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    // The three are readonly.ini, folder.ini and plain.
    EXPECT_EQ(entries, 3u);
}

} // namespace
} // namespace quillop::services

/*
 * Covers the item list: its rows, selection and change notices, and the text form it is exported
 * to and imported from. A line of that text is name, id, price and address joined by "||", while a
 * row holds name, price, address and id, so expected values change order between the two. An
 * import replaces the rows if at least one line could be read; otherwise the list and its
 * listeners are left alone. The text is GBK, where the second byte of a character can be a bar.
 */
#include "services/file_io.h"
#include "shell/item_list.h"
#include "support/gbk.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillop::shell;
using quillop::testing::g;
using quillop::testing::TempDir;

namespace {

std::vector<ItemListRow> threeRows() {
    return {{g("纯棉衬衫"), "12.5", "http://item.localhost/item.htm?id=1", "1"},
            {g("牛仔裤"), "", "http://item.localhost/item.htm?id=2", "2"},
            // 0x817C: a character whose trail byte is "|", which must not split the field.
            {"a\x81|b", "3", "http://item.localhost/item.htm?id=3", "3"}};
}

TEST(ItemList, ExportWritesNameIdPriceAddressWithCrLf) {
    ItemList list;
    list.addRows(threeRows());
    const std::string text = list.exportText();
    EXPECT_EQ(text, g("纯棉衬衫") + "||1||12.5||http://item.localhost/item.htm?id=1\r\n" + g("牛仔裤") +
                        "||2||||http://item.localhost/item.htm?id=2\r\n" +
                        "a\x81|b||3||3||http://item.localhost/item.htm?id=3\r\n");
}

TEST(ItemList, ExportCutsLeadingBlanksOfTheWholeTextOnly) {
    ItemList list;
    // The first name starts with a full-width space and a plain one, and both go because they open
    // the text. The blank after it and the one before "second" stay.
    list.addRow({g("　 first "), "", "A", "1"});
    list.addRow({" second", "", "B", "2"});
    EXPECT_EQ(list.exportText(), "first ||1||||A\r\n second||2||||B\r\n");
}

TEST(ItemList, FileRoundTripKeepsRowsAndOrder) {
    TempDir dir;
    ItemList list;
    list.addRows(threeRows());
    ASSERT_TRUE(list.exportListFile(dir.file("list.txt")));

    ItemList back;
    // This row must be gone after the import, which replaces the list instead of adding to it.
    back.addRow({"old", "", "", ""});
    ASSERT_EQ(back.importListFile(dir.file("list.txt")), ListImportResult::Imported);
    EXPECT_EQ(back.rows(), threeRows());
}

TEST(ItemList, ImportSkipsLinesThatAreNotExactlyFourFields) {
    const std::string text = "five||1||2||3||4\r\n"  // an extra "||" inside a name
                             "noaddress||1||2||\r\n" // an empty last field does not count
                             "ok||9||||A\n"          // LF alone ends a line too
                             "\r\n"
                             "three||1||2\r\n"
                             "||0||||B\r\n"   // an empty first field counts
                             "last||7||1||C"; // the end of the file ends the last line
    auto rows = parseListFile(text);
    ASSERT_EQ(rows.size(), 3u);
    // The line reads ok, 9, an empty price and A; as a row the id moves to the end.
    EXPECT_EQ(rows[0], (ItemListRow{"ok", "", "A", "9"}));
    EXPECT_EQ(rows[1], (ItemListRow{"", "", "B", "0"}));
    EXPECT_EQ(rows[2], (ItemListRow{"last", "1", "C", "7"}));
}

// Export then import gives back every row the import accepted.
struct RoundTripCase {
    const char* name;
    std::string listFile;
    std::string exported;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the case.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class ListRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ListRoundTrip, ExportWritesWhatImportKeeps) {
    const auto& c = GetParam();
    ItemList list;
    list.importText(c.listFile);
    ASSERT_EQ(list.count(), 1u);
    // An empty address is written with a closing "||", since an empty last field does not count on
    // import: "n||i||p||" would be dropped, "n||i||p||||" comes back as one row. A CR without an
    // LF belongs to the address and survives too.
    EXPECT_EQ(list.exportText(), c.exported);
    ItemList back;
    back.importText(list.exportText());
    EXPECT_EQ(back.rows(), list.rows());
}

INSTANTIATE_TEST_SUITE_P(Rows, ListRoundTrip,
                         ::testing::Values(RoundTripCase{"emptyAddress", "n||i||p||||", "n||i||p||||\r\n"},
                                           RoundTripCase{"emptyPriceAndAddress", "n||i||||||\r\n", "n||i||||||\r\n"},
                                           RoundTripCase{"everyFieldEmpty", "||||||||\n", "||||||||\r\n"},
                                           RoundTripCase{"addressOfOneBar", "n||i||p|||", "n||i||p|||\r\n"},
                                           RoundTripCase{"addressEndingInCr", "n||i||p||a\r", "n||i||p||a\r\r\n"},
                                           RoundTripCase{"trailByteBarInName", "a\x81|||i||p||a",
                                                         "a\x81|||i||p||a\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file from which no row can be read would leave the user with an empty list and nothing to show for it.
TEST(ItemList, ImportOfAFileWithoutRowsLeavesTheList) {
    TempDir dir;
    std::ofstream(dir.file("bad.txt")) << "hello world\r\na||b||c\r\n";
    std::ofstream(dir.file("empty.txt")) << "";
    ItemList list;
    list.addRows(threeRows());
    int changes = 0;
    // Counts the notices: a refused import must not send one.
    list.subscribe([&](const auto&) { ++changes; });
    EXPECT_EQ(list.importListFile(dir.file("bad.txt")), ListImportResult::NoRows);
    EXPECT_EQ(list.importListFile(dir.file("empty.txt")), ListImportResult::NoRows);
    EXPECT_EQ(list.rows(), threeRows());
    EXPECT_EQ(changes, 0);
}

TEST(ItemList, ImportOfAMissingFileLeavesTheListAlone) {
    TempDir dir;
    ItemList list;
    list.addRows(threeRows());
    EXPECT_EQ(list.importListFile(dir.file("missing.txt")), ListImportResult::OpenFailed);
    // Here the path is a folder, which is reported like a missing file.
    EXPECT_EQ(list.importListFile(dir.path()), ListImportResult::OpenFailed);
    EXPECT_EQ(list.rows(), threeRows());
}

TEST(ItemList, ExportFailsCleanlyOnAnEmptyListOrUnwritableTarget) {
    TempDir dir;
    ItemList empty;
    // An empty list is refused and leaves no empty file at the path.
    EXPECT_FALSE(empty.exportListFile(dir.file("empty.txt")));
    EXPECT_FALSE(quillop::services::pathExists(dir.file("empty.txt")));

    ItemList list;
    list.addRows(threeRows());
    // A folder where the file should be, and a parent that is a regular file: both hold even for root.
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
    EXPECT_FALSE(list.exportListFile(dir.file("taken")));
    std::ofstream(dir.file("plain")) << "x";
    EXPECT_FALSE(list.exportListFile(dir.file("plain/list.txt")));
    // A read-only file stays as it was.
    std::ofstream(dir.file("ro.txt")) << "keep";
    chmod(dir.file("ro.txt").c_str(), 0444);
    EXPECT_FALSE(list.exportListFile(dir.file("ro.txt")));
    std::string contents;
    // Reading the file back shows that the refused export had not emptied it first.
    ASSERT_TRUE(quillop::services::readWholeFile(dir.file("ro.txt"), contents));
    EXPECT_EQ(contents, "keep");
}

TEST(ItemList, DeleteSelectedRemovesExactlyTheSelectedRows) {
    ItemList list;
    list.addRow({"same", "", "A", "1"});
    list.addRow({"same", "", "B", "2"});
    list.addRow({"other", "", "C", "3"});
    // Two rows share a name, so a deletion that went by name would take both; the selection goes
    // by position, from 0.
    list.setSelected(1, true);
    EXPECT_EQ(list.currentRow().address, "B");
    list.deleteSelectedRows();
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.row(0).address, "A");
    EXPECT_EQ(list.row(1).address, "C");
    EXPECT_TRUE(list.selectedPositions().empty());

    int changes = 0;
    list.subscribe([&](const ItemListChange&) { ++changes; });
    list.deleteSelectedRows(); // nothing selected: nothing changes
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list.currentRow(), ItemListRow{});
    list.clearList();
    EXPECT_EQ(list.count(), 0u);
    // One notice, from clearList: the deletion without a selection sent none.
    EXPECT_EQ(changes, 1);
}

TEST(ItemList, CurrentRowIsTheFirstSelectedAndRowsBeyondTheEndAreEmpty) {
    ItemList list;
    list.addRows(threeRows());
    // Selected in reverse order, to show that the lowest position counts and not the row selected
    // first.
    list.setSelected(2, true);
    list.setSelected(1, true);
    EXPECT_EQ(list.currentRow(), threeRows()[1]);
    EXPECT_EQ(list.row(3), ItemListRow{});
}

} // namespace

#pragma once

// The item list: rows in the order of adding, duplicates allowed, several rows selectable. Confined to the UI
// thread; workers and crawlers reach it through the UI port.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::shell {

struct ItemListRow {
    std::string name;
    std::string price;
    std::string address;
    std::string itemId;

    bool operator==(const ItemListRow&) const = default;
};

// NoRows: the file was read but no line of it is a row; the list is left as it was rather than emptied.
enum class ListImportResult { Imported, NoRows, OpenFailed };

// What changed, so that a view can follow without rebuilding itself for every appended row.
struct ItemListChange {
    enum class Kind { RowsAppended, RowsReset, SelectionChanged };
    Kind kind = Kind::RowsReset;
    std::size_t first = 0; // RowsAppended: position of the first new row
    std::size_t count = 0; // RowsAppended: how many
};

class ItemList {
public:
    using Listener = std::function<void(const ItemListChange&)>;

    std::size_t count() const { return rows_.size(); }
    const std::vector<ItemListRow>& rows() const { return rows_; }
    // The row at `position` (from 0); an empty row beyond the end.
    ItemListRow row(std::size_t position) const;

    void addRow(ItemListRow row);
    void addRows(std::vector<ItemListRow> rows);

    void setSelected(std::size_t position, bool selected);
    bool isSelected(std::size_t position) const;
    std::vector<std::size_t> selectedPositions() const;
    // The first selected row; an empty row when nothing is selected.
    ItemListRow currentRow() const;

    void deleteSelectedRows();
    void clearList();

    // The list file text: name||itemId||price||address CR LF per row (an empty address written as "||||", so
    // that the import keeps the row), leading blanks of the whole text cut.
    std::string exportText() const;
    // Replaces every row by the rows of a list file text.
    void importText(std::string_view text);

    // Writes the list file; false when the list is empty or the file cannot be written.
    bool exportListFile(std::string_view gbkPath) const;
    // Replaces the list by the file's rows. When the file cannot be opened or holds no row the list stays as it
    // was.
    ListImportResult importListFile(std::string_view gbkPath);

    // Called after every change of rows or selection (on the UI thread).
    void subscribe(Listener listener);

private:
    void replaceRows(std::vector<ItemListRow> rows);
    void notify(const ItemListChange& change);

    std::vector<ItemListRow> rows_;
    std::vector<bool> selected_;
    std::vector<Listener> listeners_;
};

// The rows of a list file text: a line with exactly four "||" fields is a row, every other line is skipped.
std::vector<ItemListRow> parseListFile(std::string_view text);

} // namespace quillop::shell

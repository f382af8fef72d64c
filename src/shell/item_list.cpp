/*
 * Keeps the item rows with their selection and turns the list into file text and back. rows_ and
 * selected_ run in parallel, so a change of rows adjusts both before notify tells the listeners,
 * which therefore see a consistent list. Importing a file parses it first and replaces the list
 * only when rows were found.
 */
#include "shell/item_list.h"

#include "services/file_io.h"
#include "services/text.h"

namespace quillop::shell {

using namespace quillop::services;

ItemListRow ItemList::row(std::size_t position) const {
    return position < rows_.size() ? rows_[position] : ItemListRow{};
}

void ItemList::addRow(ItemListRow row) {
    rows_.push_back(std::move(row));
    selected_.push_back(false);
    notify({ItemListChange::Kind::RowsAppended, rows_.size() - 1, 1});
}

void ItemList::addRows(std::vector<ItemListRow> rows) {
    // Adding nothing sends no notice; otherwise one notice covers the batch: 3 rows added to 5
    // give first 5 and count 3.
    if (rows.empty()) {
        return;
    }
    const std::size_t first = rows_.size();
    for (auto& r : rows) {
        rows_.push_back(std::move(r));
        selected_.push_back(false);
    }
    notify({ItemListChange::Kind::RowsAppended, first, rows_.size() - first});
}

void ItemList::setSelected(std::size_t position, bool selected) {
    // Only a real change is announced, so a view that writes its selection back on a notice does
    // not loop.
    if (position < selected_.size() && selected_[position] != selected) {
        selected_[position] = selected;
        notify({ItemListChange::Kind::SelectionChanged, position, 1});
    }
}

bool ItemList::isSelected(std::size_t position) const {
    return position < selected_.size() && selected_[position];
}

std::vector<std::size_t> ItemList::selectedPositions() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i]) {
            out.push_back(i);
        }
    }
    return out;
}

ItemListRow ItemList::currentRow() const {
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i]) {
            return rows_[i];
        }
    }
    return {};
}

void ItemList::deleteSelectedRows() {
    // Kept rows slide down in order: of rows 0 to 3 with 1 and 2 selected, row 3 moves to 1 and
    // kept ends at 2. The kept != i test avoids moving a row onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!selected_[i]) {
            if (kept != i) {
                rows_[kept] = std::move(rows_[i]);
            }
            ++kept;
        }
    }
    if (kept == rows_.size()) {
        return;
    }
    rows_.resize(kept);
    selected_.assign(kept, false);
    // A default change is RowsReset, since positions a view remembers may no longer hold.
    notify({});
}

void ItemList::clearList() {
    rows_.clear();
    selected_.clear();
    notify({});
}

std::string ItemList::exportText() const {
    std::string text;
    for (const auto& r : rows_) {
        text += r.name;
        text += "||";
        text += r.itemId;
        text += "||";
        text += r.price;
        text += "||";
        text += r.address;
        // An empty last field does not count on import, so an empty address is written as one more empty
        // field, which keeps the row.
        if (r.address.empty()) {
            // A row a, 1, 2 without address becomes "a||1||2||||", which parses to four fields;
            // "a||1||2||" would give three and be skipped.
            text += "||";
        }
        text += "\r\n";
    }
    return trimLeadingBlanks(text);
}

void ItemList::importText(std::string_view text) {
    // Unlike importListFile, this empties the list when the text holds no row.
    replaceRows(parseListFile(text));
}

void ItemList::replaceRows(std::vector<ItemListRow> rows) {
    rows_ = std::move(rows);
    selected_.assign(rows_.size(), false);
    notify({});
}

bool ItemList::exportListFile(std::string_view gbkPath) const {
    if (rows_.empty()) {
        return false;
    }
    return writeFileAtomically(gbkPath, exportText());
}

ListImportResult ItemList::importListFile(std::string_view gbkPath) {
    std::string contents;
    if (!readWholeFile(gbkPath, contents)) {
        return ListImportResult::OpenFailed;
    }
    std::vector<ItemListRow> rows = parseListFile(contents);
    if (rows.empty()) {
        return ListImportResult::NoRows;
    }
    replaceRows(std::move(rows));
    return ListImportResult::Imported;
}

void ItemList::subscribe(Listener listener) {
    listeners_.push_back(std::move(listener));
}

void ItemList::notify(const ItemListChange& change) {
    // Listeners must not subscribe from inside a call: push_back could move the vector being
    // walked.
    for (const auto& l : listeners_) {
        l(change);
    }
}

std::vector<ItemListRow> parseListFile(std::string_view text) {
    std::vector<ItemListRow> rows;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        // A CR is cut only as part of CR LF; on a last line without LF it stays in the text.
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) {
            line.remove_suffix(1);
        }
        // An empty last field (a line ending in "||") does not count as a field.
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (true) {
            std::size_t sep = findText(line, "||", start);
            if (sep == npos) {
                if (start < line.size()) {
                    fields.push_back(line.substr(start));
                }
                break;
            }
            fields.push_back(line.substr(start, sep - start));
            start = sep + 2;
            // A fifth field already rules the line out, so the rest need not be split.
            if (fields.size() > 4) {
                break;
            }
        }
        if (fields.size() == 4) {
            // The file order is name, id, price, address, while the struct takes name, price,
            // address, id.
            rows.push_back(
                {std::string(fields[0]), std::string(fields[2]), std::string(fields[3]), std::string(fields[1])});
        }
    }
    return rows;
}

} // namespace quillop::shell

/*
 * Presents the core's item list as a read-only table and turns the list's change notices into Qt's
 * model signals. The row count shown to views is kept apart from the list's own, because the list
 * has already changed when the notice arrives and Qt expects the old count until an insert or
 * reset has begun.
 */
#include "gui/item_list_model.h"

#include "gui/gbk_qt.h"

namespace quillop::gui {

ItemListModel::ItemListModel(shell::ItemList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {
    shownRows_ = static_cast<int>(list_.count());
    list_.subscribe([this](const shell::ItemListChange& change) {
        using Kind = shell::ItemListChange::Kind;
        // No cell depends on the selection, and a reset would make the view drop its own.
        if (change.kind == Kind::SelectionChanged) {
            return;
        }
        // Only rows that join on directly at the end are announced as an insert: with 5 shown,
        // first 5 and count 3 announce rows 5 to 7. Anything else resets the model, which costs
        // the view its selection.
        if (change.kind == Kind::RowsAppended && static_cast<int>(change.first) == shownRows_) {
            beginInsertRows({}, shownRows_, shownRows_ + static_cast<int>(change.count) - 1);
            shownRows_ = static_cast<int>(list_.count());
            endInsertRows();
            return;
        }
        beginResetModel();
        shownRows_ = static_cast<int>(list_.count());
        endResetModel();
    });
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : shownRows_;
}

int ItemListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    const shell::ItemListRow& row = list_.rows().at(static_cast<std::size_t>(index.row()));
    switch (index.column()) {
    case 0:
        return toQt(row.name);
    case 1:
        return toQt(row.price);
    case 2:
        return toQt(row.address);
    default:
        return toQt(row.itemId);
    }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) {
        return {};
    }
    static const char* const headers[] = {"名称", "价格", "宝贝地址", "ID"};
    return section >= 0 && section < 4 ? QString::fromUtf8(headers[section]) : QVariant();
}

} // namespace quillop::gui

#pragma once

// The item list's four columns for a view; follows the core's list as it changes.

#include "shell/item_list.h"

#include <QAbstractTableModel>

namespace quillop::gui {

class ItemListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ItemListModel(shell::ItemList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    shell::ItemList& list_;
    int shownRows_ = 0;
};

} // namespace quillop::gui

#pragma once

// The item list's commands. The list's buttons, its menu and the Delete key lead here; the window only lays
// them out.

#include "app/application.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QPoint;
class QTreeView;
class QWidget;

namespace quillop::gui {

class ItemListCommands : public QObject {
    Q_OBJECT
public:
    // `view` shows the list; `window` owns the menu and the messages.
    ItemListCommands(app::Application& app, QTreeView* view, QWidget* window);

    void deleteSelectedRows();
    void clearList();
    void exportList();
    void importList();
    void openListInSpreadsheet();
    void openItemPage();
    void copyItemAddress();
    void copyItemName();

    // The list menu ("列表菜单"), shown by a right click on the list.
    QMenu* menu() const { return menu_; }
    // The menu's delete entry; the Delete key goes through it, so it is usable exactly when the entry is.
    QAction* deleteAction() const { return deleteAction_; }
    // Where 导入 and 导出 open: the folder of the last list file used, else the default save folder.
    QString listFolder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void showMenu(const QPoint& position);
    void syncSelectionToList();

    app::Application& app_;
    QTreeView* view_;
    QWidget* window_;
    QMenu* menu_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QString lastListFile_;
};

} // namespace quillop::gui

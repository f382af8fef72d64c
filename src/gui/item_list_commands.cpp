/*
 * Carries out the item list's commands on the core's list and reports how file work ended. The
 * view's selection is copied into the core on every change, because deleting works on the core's
 * marks and not on the view. Export and import share the last file used, which decides where their
 * dialogs open next. Paths and texts are GBK in the core and are converted on the way to and from
 * Qt.
 */
#include "gui/item_list_commands.h"

#include "gui/dialogs.h"
#include "gui/gbk_qt.h"
#include "services/file_failure.h"
#include "services/file_io.h"
#include "shell/spreadsheet_export.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>
#include <QUrl>
#include <cerrno>

namespace quillop::gui {

namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString listFilter() {
    return q("宝贝列表文件(*.txt)");
}

} // namespace

ItemListCommands::ItemListCommands(app::Application& app, QTreeView* view, QWidget* window)
    : QObject(window), app_(app), view_(view), window_(window) {
    buildMenu();
    view_->installEventFilter(this);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &ItemListCommands::showMenu);
    // The view needs its model before this constructor runs, since it has no selection model until
    // then. Giving it another model later replaces the selection model, and this connection would
    // no longer follow the view.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ItemListCommands::syncSelectionToList);
}

void ItemListCommands::buildMenu() {
    menu_ = new QMenu(q("列表菜单"), window_);
    menu_->setObjectName(QStringLiteral("listMenu"));
    menu_->addAction(q("导出宝贝列表"), this, &ItemListCommands::exportList);
    menu_->addAction(q("用IE打开宝贝链接"), this, &ItemListCommands::openItemPage);
    menu_->addAction(q("用EXCEL打开宝贝列表"), this, &ItemListCommands::openListInSpreadsheet);
    menu_->addSeparator();
    menu_->addAction(q("复制宝贝地址"), this, &ItemListCommands::copyItemAddress);
    menu_->addAction(q("复制宝贝名称"), this, &ItemListCommands::copyItemName);
    deleteAction_ = menu_->addAction(q("删除选中宝贝"), this, &ItemListCommands::deleteSelectedRows);
}

void ItemListCommands::showMenu(const QPoint& position) {
    // A scroll area reports this position relative to its viewport. Mapping it from the view
    // itself would shift the menu by the header's height.
    menu_->exec(view_->viewport()->mapToGlobal(position));
}

bool ItemListCommands::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The second test takes the bare Delete key even where the platform's key bindings do not
        // list it as the delete shortcut.
        if (key->matches(QKeySequence::Delete) ||
            (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier)) {
            if (deleteAction_->isEnabled()) {
                deleteAction_->trigger();
            }
            // The key is consumed even when the entry is disabled, so the view never acts on it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Writes a mark for every row, so that rows no longer selected are cleared too: with rows 1 and 3
// of four selected, the core gets false, true, false, true.
void ItemListCommands::syncSelectionToList() {
    auto& items = app_.items();
    std::vector<bool> selected(items.count(), false);
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        // The vector has the core's row count; an index beyond it would write out of bounds.
        if (index.row() < static_cast<int>(selected.size())) {
            selected[static_cast<std::size_t>(index.row())] = true;
        }
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        items.setSelected(i, selected[i]);
    }
}

QString ItemListCommands::listFolder() const {
    return startFolderFor(lastListFile_, toQt(app_.defaultSaveFolder()));
}

void ItemListCommands::deleteSelectedRows() {
    app_.items().deleteSelectedRows();
}

void ItemListCommands::clearList() {
    app_.items().clearList();
}

void ItemListCommands::exportList() {
    // An empty list ends the command before any dialog, so no empty file is written.
    if (app_.items().count() == 0) {
        return;
    }
    const QString path = Dialogs::chooseFile(
        window_, {FileRequest::Kind::Save, q("导出宝贝列表"), listFilter(), QStringLiteral("txt"), listFolder()});
    if (path.isEmpty()) {
        return;
    }
    const std::string gbkPath = fromQt(path);
    // Cleared first so that an error left by earlier work is not reported as this one's reason,
    // and copied right after the call, before other calls can change it.
    errno = 0;
    const bool written = app_.items().exportListFile(gbkPath);
    const int error = errno;
    // Remembered even when writing failed, so that the next attempt opens in the same folder.
    // Cancelling the dialog leaves the old value.
    lastListFile_ = path;
    if (written) {
        Dialogs::message(window_, q("信息："), q("宝贝列表已经成功导出！"));
    } else {
        Dialogs::failure(window_, q("宝贝列表导出失败："), path, toQt(services::writeFailureReason(gbkPath, error)));
    }
}

void ItemListCommands::importList() {
    const QString path =
        Dialogs::chooseFile(window_, {FileRequest::Kind::Open, q("导入宝贝列表"), listFilter(), {}, listFolder()});
    if (path.isEmpty()) {
        return;
    }
    const std::string gbkPath = fromQt(path);
    // errno is handled as in exportList(): cleared before the call, copied directly after it, and
    // used only when the file could not be opened.
    errno = 0;
    const shell::ListImportResult result = app_.items().importListFile(gbkPath);
    const int error = errno;
    lastListFile_ = path;
    switch (result) {
    case shell::ListImportResult::Imported:
        Dialogs::message(window_, q("温馨提示："), q("已经成功导入宝贝列表！"));
        break;
    // A file without rows gets its own message and no reason, since reading it did not fail.
    case shell::ListImportResult::NoRows:
        Dialogs::message(window_, q("提示"), q("没有从文件中读到宝贝"));
        break;
    case shell::ListImportResult::OpenFailed:
        Dialogs::failure(window_, q("宝贝列表读取失败："), path, toQt(services::readFailureReason(gbkPath, error)));
        break;
    }
}

void ItemListCommands::openListInSpreadsheet() {
    const std::string path = app_.runDirectory() + "/temp.xlsx";
    shell::writeListSpreadsheet(app_.items().rows(), path);
    // As before: whatever workbook is there (this one, or an earlier one) is opened.
    if (services::pathExists(path)) {
        Dialogs::openAddress(window_, QUrl::fromLocalFile(toQt(path)), toQt(path));
    }
}

void ItemListCommands::openItemPage() {
    const QString address = toQt(app_.items().currentRow().address);
    // Any other address, an empty one included, is passed over without a message.
    if (isWebAddress(address)) {
        Dialogs::openAddress(window_, QUrl(address), address);
    }
}

void ItemListCommands::copyItemAddress() {
    QApplication::clipboard()->setText(toQt(app_.items().currentRow().address));
}

void ItemListCommands::copyItemName() {
    QApplication::clipboard()->setText(toQt(app_.items().currentRow().name));
}

} // namespace quillop::gui

#include "gui/exit_confirm_window.h"

#include "gui/artwork.h"

#include <QLabel>
#include <QPushButton>

namespace quillop::gui {

ExitConfirmWindow::ExitConfirmWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("exitConfirmWindow"));
    setWindowTitle(QString::fromUtf8("退出程序？"));
    setModal(true);
    setFixedSize(273, 163);
    auto* icon = new QLabel(this);
    icon->setPixmap(exitIcon());
    icon->setGeometry(20, 36, 48, 48);
    auto* text = new QLabel(QString::fromUtf8("你是否确定退出程序！"), this);
    text->setObjectName(QStringLiteral("exitText"));
    text->setGeometry(84, 44, 180, 30);
    auto* ok = new QPushButton(QString::fromUtf8("确 定"), this);
    ok->setObjectName(QStringLiteral("exitOkButton"));
    ok->setGeometry(50, 110, 75, 28);
    auto* cancel = new QPushButton(QString::fromUtf8("取 消"), this);
    cancel->setObjectName(QStringLiteral("exitCancelButton"));
    cancel->setGeometry(148, 110, 75, 28);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace quillop::gui

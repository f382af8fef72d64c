/*
 * Asks whether to quit, in a fixed-size modal window laid out by hand: the text is measured first,
 * then the window and the buttons are placed around it.
 */
#include "gui/exit_confirm_window.h"

#include "gui/artwork.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace quillop::gui {

ExitConfirmWindow::ExitConfirmWindow(QWidget* parent, const QString& text) : QDialog(parent) {
    setObjectName(QStringLiteral("exitConfirmWindow"));
    setWindowTitle(QString::fromUtf8("退出程序？"));
    setModal(true);
    auto* icon = new QLabel(this);
    icon->setPixmap(exitIcon());
    icon->setGeometry(20, 36, 48, 48);
    auto* label = new QLabel(text.isEmpty() ? QString::fromUtf8("你是否确定退出程序！") : text, this);
    label->setObjectName(QStringLiteral("exitText"));
    // The usual question keeps its place; a longer text widens and deepens the window around it.
    const QSize needed = label->sizeHint();
    // 84 is the text's left edge and 20 the margin on its right. A text of 400 by 60 gives a
    // window of 504 by 193 with the buttons at 140.
    const int width = std::max(273, 84 + needed.width() + 20);
    const int textHeight = std::max(30, needed.height());
    const int height = std::max(163, 44 + textHeight + 89);
    setFixedSize(width, height);
    label->setGeometry(84, 44, std::max(180, needed.width()), textHeight);
    const int buttonTop = height - 53;
    auto* ok = new QPushButton(QString::fromUtf8("确 定"), this);
    ok->setObjectName(QStringLiteral("exitOkButton"));
    // The buttons keep their places inside a block 273 wide, which is centred: at width 504 it
    // starts at 115, so this one sits at 165 and the other at 263.
    ok->setGeometry((width - 273) / 2 + 50, buttonTop, 75, 28);
    auto* cancel = new QPushButton(QString::fromUtf8("取 消"), this);
    cancel->setObjectName(QStringLiteral("exitCancelButton"));
    cancel->setGeometry((width - 273) / 2 + 148, buttonTop, 75, 28);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace quillop::gui

/*
 * Builds the small fixed-size window that reports an ended run and places it before it is shown.
 * The constructor lays out the figures, then either hands the written file's path to
 * showImportFile() or shows that the file was not written and disables the folder button.
 * showImportFile() can be called again later with another path; the button follows, because it
 * reads folder_ when clicked.
 */
#include "gui/completion_window.h"

#include "gui/dialogs.h"
#include "gui/gbk_qt.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <algorithm>

namespace quillop::gui {

namespace {
constexpr int kWidth = 212;
// Room below the four figures for the file line and the folder button.
constexpr int kHeight = 214;
// 12 units free on each side; the label's width and the shortening of the path must use the same
// number.
constexpr int kTextWidth = kWidth - 24;
constexpr int kMargin = 10;
// The frame a window manager adds is known only once the window is shown: room for a common one.
constexpr QSize kFrameAllowance(12, 36);
} // namespace

// With 1920 by 1040 available at the origin and a frame of 224 by 250, the result is (1686, 780).
// When the frame does not fit, max() keeps the top left corner visible and lets the rest run over
// the right or bottom edge.
QPoint bottomRightPlacement(const QRect& available, const QSize& frameSize) {
    const int x = std::max(available.left(), available.left() + available.width() - frameSize.width() - kMargin);
    const int y = std::max(available.top(), available.top() + available.height() - frameSize.height() - kMargin);
    return {x, y};
}

CompletionWindow::CompletionWindow(const shell::RunFigures& figures, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("completionWindow"));
    // Closing destroys the object, so it has to be created with new, and a pointer kept to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("复制完成！"));
    setFixedSize(kWidth, kHeight);
    const QString texts[] = {QString::fromUtf8("复制已经完成："),
                             QString::fromUtf8("下载总数： ") + QString::number(figures.totalItems),
                             QString::fromUtf8("成功下载： ") + QString::number(figures.succeededItems),
                             QString::fromUtf8("下载失败： ") + QString::number(figures.failedItems)};
    const char* const names[] = {"doneLabel", "totalLabel", "succeededLabel", "failedLabel"};
    // Rows start at 12, 42, 72 and 102; the last ends at 124, above the file line at 132. texts
    // and names are paired by index.
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(texts[i], this);
        label->setObjectName(QString::fromLatin1(names[i]));
        label->setGeometry(i == 0 ? 12 : 36, 12 + i * 30, 170, 22);
    }
    fileLabel_ = new QLabel(this);
    fileLabel_->setObjectName(QStringLiteral("importFileLabel"));
    fileLabel_->setGeometry(12, 132, kTextWidth, 22);
    folderButton_ = new QPushButton(QString::fromUtf8("打开文件夹"), this);
    folderButton_->setObjectName(QStringLiteral("openFolderButton"));
    folderButton_->setGeometry(kWidth - 12 - 96, 168, 96, 30);
    connect(folderButton_, &QPushButton::clicked, this,
            // Its message has no parent: this window may be replaced while the message is open.
            [this] { Dialogs::openAddress(nullptr, QUrl::fromLocalFile(folder_), folder_); });
    // Both branches use fileLabel_ and folderButton_, so this has to follow their creation.
    if (figures.fileWritten) {
        showImportFile(figures.savePath);
    } else {
        fileLabel_->setText(QString::fromUtf8("导入文件没有写成"));
        fileLabel_->setToolTip(toQt(figures.savePath));
        folderButton_->setEnabled(false);
    }

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(bottomRightPlacement(screen->availableGeometry(), size() + kFrameAllowance));
    }
}

void CompletionWindow::showImportFile(const std::string& gbkPath) {
    const QString path = toQt(gbkPath);
    // Shortening in the middle keeps the start of the path and the file name readable; the tooltip
    // has it whole.
    fileLabel_->setText(fileLabel_->fontMetrics().elidedText(path, Qt::ElideMiddle, kTextWidth));
    fileLabel_->setToolTip(path);
    folder_ = QFileInfo(path).absolutePath();
    folderButton_->setEnabled(true);
}

} // namespace quillop::gui

#include "gui/completion_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace quillop::gui {

CompletionWindow::CompletionWindow(const shell::RunFigures& figures, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("completionWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("复制完成！"));
    setFixedSize(212, 148);
    const QString texts[] = {QString::fromUtf8("复制已经完成："),
                             QString::fromUtf8("下载总数： ") + QString::number(figures.totalItems),
                             QString::fromUtf8("成功下载： ") + QString::number(figures.succeededItems),
                             QString::fromUtf8("下载失败： ") + QString::number(figures.failedItems)};
    const char* const names[] = {"doneLabel", "totalLabel", "succeededLabel", "failedLabel"};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(texts[i], this);
        label->setObjectName(QString::fromLatin1(names[i]));
        label->setGeometry(i == 0 ? 12 : 36, 12 + i * 30, 170, 22);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.width() - width() - 10, s.height() - height() - 30);
    }
}

} // namespace quillop::gui

#pragma once

#include "shell/run_control.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace quillop::gui {

// Where a window whose frame is `frameSize` goes at the bottom right of `available` (the screen without its
// panels): a small margin inside, and never above or left of it.
QPoint bottomRightPlacement(const QRect& available, const QSize& frameSize);

// The summary of an ended run: not modal, bottom right of the screen's available area. It also shows where the import
// file went, with a button that opens its folder.
class CompletionWindow : public QWidget {
    Q_OBJECT
public:
    explicit CompletionWindow(const shell::RunFigures& figures, QWidget* parent = nullptr);

    // The import file (GBK path) after it was written, possibly elsewhere than the run's own path.
    void showImportFile(const std::string& gbkPath);

private:
    QLabel* fileLabel_ = nullptr;
    QPushButton* folderButton_ = nullptr;
    QString folder_;
};

} // namespace quillop::gui

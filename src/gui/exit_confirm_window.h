#pragma once

#include <QDialog>

namespace quillop::gui {

// "退出程序？": accepted ends the process, rejected changes nothing. `text` replaces the usual question (during
// a run); the window grows to hold it.
class ExitConfirmWindow : public QDialog {
    Q_OBJECT
public:
    explicit ExitConfirmWindow(QWidget* parent = nullptr, const QString& text = QString());
};

} // namespace quillop::gui

#pragma once

#include <QDialog>

namespace quillop::gui {

// "退出程序？": accepted ends the process, rejected changes nothing.
class ExitConfirmWindow : public QDialog {
    Q_OBJECT
public:
    explicit ExitConfirmWindow(QWidget* parent = nullptr);
};

} // namespace quillop::gui

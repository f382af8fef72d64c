#pragma once

#include "shell/run_control.h"

#include <QWidget>

namespace quillop::gui {

// The summary of an ended run: not modal, bottom right of the screen, until the user closes it.
class CompletionWindow : public QWidget {
    Q_OBJECT
public:
    explicit CompletionWindow(const shell::RunFigures& figures, QWidget* parent = nullptr);
};

} // namespace quillop::gui

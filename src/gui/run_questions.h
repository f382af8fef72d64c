#pragma once

// The window's side of run control's questions: run control decides whether to ask and what each answer does;
// these put the question to the user, with the default run control names.

#include "app/application.h"

class QLineEdit;
class QWidget;

namespace quillop::gui {

// Answers run control's questions with message boxes over `parent`.
void installRunQuestions(shell::RunControl& control, QWidget* parent);

// The exit confirmation; during a run its text says what ending means then. True when the user confirms.
bool confirmExit(QWidget* parent, const shell::RunControl& control);

// 开始采集: the box's text is the path the run starts with; the box then shows the run's target (a continued
// run's, or the free name a generated one moved to).
void startRunFromBox(app::Application& app, QLineEdit* savePathBox);

} // namespace quillop::gui

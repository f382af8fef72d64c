#pragma once

// The window's start-up: the splash, the core's start-up stages in their order, then the main window.

#include "app/application.h"

#include <memory>

namespace quillop::gui {

class MainWindow;
class QtUiThread;

// Runs the start-up sequence. Returns the shown main window, or nullptr when start-up ended the program
// (the credentials stage failed and its message has been shown).
std::unique_ptr<MainWindow> startUp(app::Application& app, QtUiThread& ui);

} // namespace quillop::gui

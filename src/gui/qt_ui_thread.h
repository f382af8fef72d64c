#pragma once

// The UI port on Qt's event loop: tasks from other threads are queued to the GUI thread and the caller blocks
// until they are done.

#include "shell/ui_thread.h"

#include <QObject>

class QWidget;

namespace quillop::gui {

class QtUiThread : public QObject, public shell::UiThread {
    Q_OBJECT
public:
    QtUiThread() = default;

    void run(const std::function<void()>& task) override;
    void post(std::function<void()> task) override;
    bool isUiThread() const override;
    void processPending() override;
    void messageBox(const std::string& title, const std::string& text) override;

    // The window message boxes are shown over.
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

private:
    QWidget* dialogParent_ = nullptr;
};

} // namespace quillop::gui

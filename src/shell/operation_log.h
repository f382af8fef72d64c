#pragma once

// The operation log: append-only text, never cleared. Appends from any thread run on the UI thread and wait
// there, so lines from different threads arrive whole and in the order they were made.

#include "shell/ui_thread.h"

#include <functional>
#include <string>
#include <vector>

namespace quillop::shell {

class OperationLog {
public:
    using Listener = std::function<void(const std::string& appended)>;

    explicit OperationLog(UiThread& ui) : ui_(ui) {}

    // Appends `text` (GBK; the caller includes the CR LF). Any thread.
    void append(const std::string& text);
    // Appends on the UI thread itself; the caller already is there.
    void appendOnUiThread(const std::string& text);

    // The whole text so far (UI thread).
    const std::string& text() const { return text_; }
    // Listeners see each appended text on the UI thread.
    void subscribe(Listener listener);

private:
    UiThread& ui_;
    std::string text_;
    std::vector<Listener> listeners_;
};

// The current local time in the log's time-stamp form.
std::string timestampNow();

} // namespace quillop::shell

#pragma once

// The one port through which worker and crawler threads reach the UI-confined models (item list, log,
// settings, save path) and the user: the task runs on the UI thread and the caller waits until it is done.

#include <functional>
#include <string>
#include <type_traits>

namespace quillop::shell {

class UiThread {
public:
    virtual ~UiThread() = default;

    // Runs `task` on the UI thread and waits for it; inline when called on the UI thread.
    virtual void run(const std::function<void()>& task) = 0;
    // Queues `task` for the UI thread without waiting.
    virtual void post(std::function<void()> task) = 0;
    virtual bool isUiThread() const = 0;
    // Runs the tasks queued so far; only on the UI thread (a caller that waits there keeps the port alive).
    virtual void processPending() = 0;

    // A message box (title and text are GBK). Shown on the UI thread; the caller waits until it is closed.
    virtual void messageBox(const std::string& title, const std::string& text) = 0;

    template <typename F> auto call(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            run([&] { f(); });
        } else {
            R result{};
            run([&] { result = f(); });
            return result;
        }
    }
};

} // namespace quillop::shell

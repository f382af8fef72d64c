#pragma once

#include "shell/ui_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillop::collect {

// Waits until `done` holds (checked under `lock`, signalled through `changed`). On the UI thread the port's
// queue keeps running meanwhile, since the threads waited for hand their work to it.
template <typename Done>
void waitKeepingUiAlive(shell::UiThread& ui, std::mutex& lock, std::condition_variable& changed, Done done) {
    if (!ui.isUiThread()) {
        std::unique_lock guard(lock);
        changed.wait(guard, done);
        return;
    }
    while (true) {
        ui.processPending();
        std::unique_lock guard(lock);
        if (changed.wait_for(guard, std::chrono::milliseconds(1), done)) {
            return;
        }
    }
}

} // namespace quillop::collect

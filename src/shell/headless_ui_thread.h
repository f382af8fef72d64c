#pragma once

// The UI port without a window: one thread of its own running a task queue. Used by the command-line front
// end and the tests.

#include "shell/ui_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quillop::shell {

class HeadlessUiThread : public UiThread {
public:
    using MessageSink = std::function<void(const std::string& title, const std::string& text)>;

    HeadlessUiThread();
    ~HeadlessUiThread() override;
    HeadlessUiThread(const HeadlessUiThread&) = delete;
    HeadlessUiThread& operator=(const HeadlessUiThread&) = delete;

    void run(const std::function<void()>& task) override;
    void post(std::function<void()> task) override;
    bool isUiThread() const override;
    void processPending() override;
    void messageBox(const std::string& title, const std::string& text) override;

    // Where message boxes go (set before use); by default they are kept for `messages()`.
    void setMessageSink(MessageSink sink);
    struct Message {
        std::string title;
        std::string text;
    };
    // The message boxes shown so far (read on any thread).
    std::vector<Message> messages() const;

private:
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quitting_ = false;
    MessageSink sink_;
    std::vector<Message> messages_;
    std::thread thread_;
};

} // namespace quillop::shell

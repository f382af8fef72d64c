/*
 * Runs UI tasks in queue order on one thread of its own. Callers hand tasks over with post, or
 * with run when they must wait for the result. mutex_ guards the queue, the quit flag and the kept
 * messages, and it is released before a task or the sink runs, so either may call back into this
 * object.
 */
#include "shell/headless_ui_thread.h"

namespace quillop::shell {

// thread_ is the last member declared, so the mutex, the queue and the flag exist before loop uses
// them.
HeadlessUiThread::HeadlessUiThread() : thread_([this] { loop(); }) {}

HeadlessUiThread::~HeadlessUiThread() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HeadlessUiThread::loop() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
            // Quitting ends the loop only once the queue is empty, so tasks already posted are
            // still carried out and their waiters released.
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void HeadlessUiThread::run(const std::function<void()>& task) {
    // Queuing the task here and waiting for it would block the one thread that could run it.
    if (isUiThread()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
        task();
        // Notify under the lock: the waiter owns these locals and may return as soon as it sees `done`.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void HeadlessUiThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool HeadlessUiThread::isUiThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void HeadlessUiThread::processPending() {
    if (!isUiThread()) {
        return;
    }
    // One swap bounds the work: a task posted by one of these tasks waits for the next round.
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(queue_);
    }
    for (auto& task : pending) {
        task();
    }
}

void HeadlessUiThread::messageBox(const std::string& title, const std::string& text) {
    run([&] {
        MessageSink sink;
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({title, text});
            sink = sink_;
        }
        if (sink) {
            sink(title, text);
        }
    });
}

void HeadlessUiThread::setMessageSink(MessageSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

std::vector<HeadlessUiThread::Message> HeadlessUiThread::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

} // namespace quillop::shell

#include "services/http_request_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillop::services {

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

class RequestThreads {
public:
    bool start(std::function<void()> task) {
        std::unique_lock guard(mutex_);
        // A task is queued only when an idle thread is free to take it, so that none waits behind another.
        if (idle_ > waiting_.size()) {
            waiting_.push_back(std::move(task));
            arrived_.notify_one();
            return true;
        }
        guard.unlock();
        try {
            std::thread([this, first = std::move(task)]() mutable { serve(std::move(first)); }).detach();
        } catch (...) {
            return false;
        }
        return true;
    }

private:
    void serve(std::function<void()> task) {
        while (true) {
            task();
            task = nullptr;
            std::unique_lock guard(mutex_);
            ++idle_;
            const bool arrived = arrived_.wait_for(guard, kIdleLifetime, [this] { return !waiting_.empty(); });
            --idle_;
            if (!arrived) {
                return;
            }
            task = std::move(waiting_.front());
            waiting_.pop_front();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> waiting_;
    std::size_t idle_ = 0;
};

} // namespace

bool startOnRequestThread(std::function<void()> task) {
    // Never destroyed: idle threads may still wait on it while the process ends.
    static RequestThreads* const threads = new RequestThreads;
    return threads->start(std::move(task));
}

} // namespace quillop::services

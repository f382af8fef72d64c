#include "services/http_request_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillop::services::httpdetail {

namespace {

// An idle thread ends after this long, and closes the connections it kept; libcurl itself never reuses a
// connection idle for longer.
constexpr auto kIdleLifetime = std::chrono::seconds(Transfer::kConnectionMaxIdleSeconds);
// Idle threads beyond this number end at once: at most this many times Transfer::kConnectionsPerTransfer
// connections stay open, and at least this many to any one host.
constexpr std::size_t kMaxIdleThreads = 32;
constexpr auto kOriginsPerThread = static_cast<std::size_t>(Transfer::kConnectionsPerTransfer);

std::atomic<void (*)()> reserveFault = nullptr;

struct Worker : RequestThread {
    // The rest is guarded by the pool's lock.
    std::condition_variable wake;
    RequestJob job;
    std::string nextOrigin;
    // The origins this thread's transfer keeps a connection to, the most recently used first.
    std::vector<std::string> origins;
    bool endAfterJob = false;
};

} // namespace

class RequestThreads {
public:
    bool start(std::string origin, RequestJob job) {
        std::unique_lock guard(mutex_);
        if (Worker* worker = takeIdle(origin)) {
            worker->job = std::move(job);
            worker->nextOrigin = std::move(origin);
            worker->wake.notify_one();
            return true;
        }
        // Whatever a thread's release needs is taken here, so that the release itself cannot fail.
        try {
            if (void (*fault)() = reserveFault.load()) {
                fault();
            }
            idle_.reserve(kMaxIdleThreads);
        } catch (...) {
            return false;
        }
        guard.unlock();
        auto* worker = new (std::nothrow) Worker;
        if (worker == nullptr) {
            return false;
        }
        worker->job = std::move(job);
        worker->nextOrigin = std::move(origin);
        try {
            worker->origins.reserve(kOriginsPerThread);
            std::thread([this, worker] { serve(worker); }).detach();
        } catch (...) {
            delete worker;
            return false;
        }
        return true;
    }

    enum class Kept { nothing, connections, connectionsAndOrigin };

    void release(Worker& worker, Kept kept) noexcept {
        if (kept == Kept::nothing) {
            worker.transfer_.reset();
        }
        std::lock_guard guard(mutex_);
        worker.released_ = true;
        auto& origins = worker.origins;
        if (kept == Kept::nothing) {
            origins.clear();
        } else if (kept == Kept::connectionsAndOrigin && !worker.origin_.empty()) {
            // Moves only, within the capacity reserved at the start.
            auto found = std::find(origins.begin(), origins.end(), worker.origin_);
            if (found == origins.end()) {
                if (origins.size() >= kOriginsPerThread) {
                    origins.pop_back();
                }
                origins.push_back(std::move(worker.origin_));
                found = origins.end() - 1;
            }
            std::rotate(origins.begin(), found, found + 1);
        }
        if (idle_.size() >= kMaxIdleThreads) {
            worker.endAfterJob = true;
            return;
        }
        idle_.push_back(&worker);
    }

private:
    // Under the lock: the idle thread that most recently became idle among those holding a connection to
    // `origin`, else the one that most recently became idle.
    Worker* takeIdle(const std::string& origin) {
        if (idle_.empty()) {
            return nullptr;
        }
        auto chosen = std::find_if(idle_.rbegin(), idle_.rend(), [&origin](const Worker* worker) {
            return std::find(worker->origins.begin(), worker->origins.end(), origin) != worker->origins.end();
        });
        if (chosen == idle_.rend()) {
            chosen = idle_.rbegin();
        }
        Worker* worker = *chosen;
        idle_.erase(std::next(chosen).base());
        return worker;
    }

    void serve(Worker* worker) {
        std::unique_lock guard(mutex_);
        while (true) {
            RequestJob job = std::move(worker->job);
            worker->job = nullptr;
            worker->origin_ = std::move(worker->nextOrigin);
            worker->released_ = false;
            guard.unlock();
            try {
                job(*worker);
            } catch (...) {
                // The job's failure is its own; the thread goes on serving.
            }
            job = nullptr;
            if (!worker->released_) {
                release(*worker, Kept::nothing);
            }
            guard.lock();
            if (worker->endAfterJob) {
                break;
            }
            if (!worker->wake.wait_for(guard, kIdleLifetime, [worker] { return worker->job != nullptr; })) {
                if (auto it = std::find(idle_.begin(), idle_.end(), worker); it != idle_.end()) {
                    idle_.erase(it);
                }
                break;
            }
        }
        guard.unlock();
        delete worker;
    }

    std::mutex mutex_;
    // Threads waiting for a request, in the order they became idle.
    std::vector<Worker*> idle_;
};

namespace {

RequestThreads& requestThreads() {
    // Never destroyed: idle threads may still wait on it while the process ends.
    static RequestThreads* const threads = new RequestThreads;
    return *threads;
}

} // namespace

Transfer* RequestThread::transfer() {
    if (!transfer_) {
        transfer_.reset(new (std::nothrow) Transfer);
        if (transfer_ && !transfer_->ready()) {
            transfer_.reset();
        }
    }
    return transfer_.get();
}

void RequestThread::release(bool reusable) {
    requestThreads().release(static_cast<Worker&>(*this),
                             reusable ? RequestThreads::Kept::connectionsAndOrigin : RequestThreads::Kept::nothing);
}

void RequestThread::releaseUnused() {
    requestThreads().release(static_cast<Worker&>(*this), RequestThreads::Kept::connections);
}

bool startOnRequestThread(std::string origin, RequestJob job) {
    return requestThreads().start(std::move(origin), std::move(job));
}

void setRequestThreadReserveFault(void (*fault)()) {
    reserveFault = fault;
}

} // namespace quillop::services::httpdetail

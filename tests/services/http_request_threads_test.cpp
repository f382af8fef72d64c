#include "services/http_request_threads.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace quillop::services::httpdetail {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a request thread for `origin` and returns the id of the thread that ran it.
std::thread::id runOn(const std::string& origin, std::function<void(RequestThread&)> work) {
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto done = ran->get_future();
    const bool started = startOnRequestThread(origin, [ran, work = std::move(work)](RequestThread& thread) {
        ran->set_value(std::this_thread::get_id());
        work(thread);
    });
    EXPECT_TRUE(started);
    if (!started || done.wait_for(10s) != std::future_status::ready) {
        return {};
    }
    return done.get();
}

// A thread whose job has returned is idle again a moment later.
void waitUntilIdle() {
    std::this_thread::sleep_for(200ms);
}

void memoryRunsShort() {
    throw std::bad_alloc();
}

TEST(RequestThreads, ANewThreadThatCannotReserveItsBookkeepingIsNotStarted) {
    setRequestThreadReserveFault(memoryRunsShort);
    // Idle threads take jobs until none is left; the next job needs a new thread, and memory runs short.
    std::mutex lock;
    std::condition_variable changed;
    int busy = 0;
    bool finish = false;
    auto holdThread = [&](RequestThread&) {
        std::unique_lock guard(lock);
        ++busy;
        changed.notify_all();
        changed.wait(guard, [&] { return finish; });
    };
    int started = 0;
    while (started < 64 && startOnRequestThread("reserve.test:80", holdThread)) {
        ++started;
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return busy == started; });
    }
    EXPECT_LT(started, 64);
    setRequestThreadReserveFault(nullptr);
    {
        std::lock_guard guard(lock);
        finish = true;
        changed.notify_all();
    }
    // The pool is whole: a new thread starts again, and the held ones serve again.
    EXPECT_NE(runOn("reserve.test:80", [](RequestThread& thread) { thread.release(true); }), std::thread::id());
    waitUntilIdle();
}

TEST(RequestThreads, AJobThatFailsLeavesItsThreadServing) {
    struct Case {
        const char* name;
        std::function<void(RequestThread&)> job;
    };
    const Case cases[] = {
        {"throwsBeforeItsRelease", [](RequestThread&) { throw std::runtime_error("before"); }},
        {"throwsAfterItsRelease",
         [](RequestThread& thread) {
             thread.release(true);
             throw std::runtime_error("after");
         }},
        {"neverReleases", [](RequestThread&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::thread::id failed = runOn("fails.test:80", c.job);
        waitUntilIdle();
        // The most recently idle thread takes the next request: the same one.
        EXPECT_EQ(runOn("other.test:80", [](RequestThread& thread) { thread.release(true); }), failed);
        waitUntilIdle();
    }
}

// A request that never used its transfer must not make its thread look connected to its origin: a later
// request to that origin goes to the thread idle most recently, not to the one that only held the request.
TEST(RequestThreads, AnUnusedReleaseRecordsNoOrigin) {
    std::promise<void> letFirstEnd;
    std::shared_future<void> firstMayEnd = letFirstEnd.get_future().share();
    std::promise<std::thread::id> firstIdle;
    const bool started = startOnRequestThread("unused.test:80", [&, firstMayEnd](RequestThread& thread) {
        firstMayEnd.wait();
        const auto id = std::this_thread::get_id();
        thread.releaseUnused();
        firstIdle.set_value(id);
    });
    ASSERT_TRUE(started);
    // Another thread, busy meanwhile, with a real connection to another origin.
    std::promise<void> secondRunning;
    std::promise<void> letSecondEnd;
    std::shared_future<void> secondMayEnd = letSecondEnd.get_future().share();
    std::promise<std::thread::id> secondIdle;
    ASSERT_TRUE(startOnRequestThread("used.test:80", [&, secondMayEnd](RequestThread& thread) {
        secondRunning.set_value();
        secondMayEnd.wait();
        const auto id = std::this_thread::get_id();
        thread.release(true);
        secondIdle.set_value(id);
    }));
    secondRunning.get_future().wait();
    letFirstEnd.set_value();
    const std::thread::id first = firstIdle.get_future().get();
    letSecondEnd.set_value();
    const std::thread::id second = secondIdle.get_future().get();
    ASSERT_NE(first, second);
    waitUntilIdle();
    EXPECT_EQ(runOn("unused.test:80", [](RequestThread& thread) { thread.release(true); }), second);
}

} // namespace
} // namespace quillop::services::httpdetail

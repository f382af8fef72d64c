#pragma once

#include "services/clock.h"

#include <atomic>
#include <ctime>

namespace quillop::testing {

// A clock that reads a set local date and time, installed for the life of the object.
class FixedClock : public services::Clock {
public:
    FixedClock(int year, int month, int day, int hour, int minute, int second);
    ~FixedClock() override;
    std::chrono::system_clock::time_point now() const override { return now_.load(); }
    void set(int year, int month, int day, int hour, int minute, int second);
    void advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }

private:
    std::atomic<std::chrono::system_clock::time_point> now_;
};

} // namespace quillop::testing

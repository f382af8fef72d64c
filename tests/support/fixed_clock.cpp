/*
 * Holds a settable time and registers itself as the services clock, passing null on destruction.
 */
#include "support/fixed_clock.h"

namespace quillop::testing {

FixedClock::FixedClock(int year, int month, int day, int hour, int minute, int second) {
    set(year, month, day, hour, minute, second);
    // The time is stored first, so a reader of the installed clock finds it set.
    services::setClock(this);
}

FixedClock::~FixedClock() {
    services::setClock(nullptr);
}

void FixedClock::set(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime work out whether daylight saving applies on that local date.
    t.tm_isdst = -1;
    now_.store(std::chrono::system_clock::from_time_t(mktime(&t)));
}

} // namespace quillop::testing

#pragma once

// One clock for the whole core, so that time stamps, default file names and picture names can be fixed in
// tests.

#include <chrono>
#include <cstdint>
#include <ctime>

namespace quillop::services {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // The local date and time of `now()`.
    std::tm localNow() const;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    std::int64_t millisecondsSinceEpoch() const;
};

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// The clock the core reads; the system clock unless a test installed another.
const Clock& clock();
// Installs `replacement` (or the system clock again for nullptr). Not for use while workers run.
void setClock(const Clock* replacement);

} // namespace quillop::services

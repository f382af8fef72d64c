/*
 * Turns the time of whichever clock is installed into local calendar fields or epoch milliseconds,
 * reading an atomic pointer that starts at the system clock.
 */
#include "services/clock.h"

#include <atomic>

namespace quillop::services {

namespace {
const SystemClock systemClock;
std::atomic<const Clock*> installed{&systemClock};
} // namespace

std::tm Clock::localNow() const {
    std::time_t t = std::chrono::system_clock::to_time_t(now());
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::int64_t Clock::millisecondsSinceEpoch() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

const Clock& clock() {
    return *installed.load(std::memory_order_acquire);
}

// The pointer is not owned, so a replacement must outlive its installation.
void setClock(const Clock* replacement) {
    installed.store(replacement ? replacement : &systemClock, std::memory_order_release);
}

} // namespace quillop::services

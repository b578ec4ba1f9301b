#pragma once

#include <cstdint>
#include <memory>

namespace quillet::platform {

// Milliseconds since an arbitrary start, never going back. Timers that guard
// secrets measure against it, so tests can drive time themselves.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::int64_t NowMilliseconds() const = 0;
};

// CLOCK_BOOTTIME: keeps running while the machine sleeps, so a suspend counts
// as time without input.
std::shared_ptr<MonotonicClock> CreateBootClock();

}  // namespace quillet::platform

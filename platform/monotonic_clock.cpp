#include "platform/monotonic_clock.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace quillet::platform {

namespace {

class BootClock : public MonotonicClock {
public:
    std::int64_t NowMilliseconds() const override {
        timespec now{};
        if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
            throw EQuillet(std::string("Cannot read the system clock: ") + std::strerror(errno));
        return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

}  // namespace

std::shared_ptr<MonotonicClock> CreateBootClock() {
    static const auto clock = std::make_shared<BootClock>();
    return clock;
}

}  // namespace quillet::platform

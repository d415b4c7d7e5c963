#include "platform/time/wall_time.hpp"

#include <utility>

namespace platform::time {

namespace {

std::optional<std::time_t> as_time_t(WallTime time)
{
    auto const seconds = time.seconds().count();
    if (!std::in_range<std::time_t>(seconds))
        return std::nullopt;
    return static_cast<std::time_t>(seconds);
}

// The date and time that `convert` (localtime_r or gmtime_r) gives, none past its range.
std::optional<std::tm> calendar(WallTime time, std::tm* (*convert)(std::time_t const*, std::tm*))
{
    auto const whole = as_time_t(time);
    std::tm fields {};
    if (!whole || convert(&*whole, &fields) == nullptr)
        return std::nullopt;
    return fields;
}

}

WallTime wall_clock_now()
{
    // CLOCK_REALTIME is always there; should it fail all the same, the time reads as 1970.
    std::timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return WallTime(std::chrono::seconds { now.tv_sec }) + std::chrono::nanoseconds { now.tv_nsec };
}

std::optional<std::tm> local_calendar(WallTime time) { return calendar(time, localtime_r); }

std::optional<std::tm> utc_calendar(WallTime time) { return calendar(time, gmtime_r); }

}

/*
 * Turns a frame's wall time into the hour, minute, second and millisecond that face formulas read,
 * going through the system's local calendar for the first three.
 */
#include "vantrelle-core/src/renderer/local_time.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantrelle_core::renderer {

std::expected<metadata::formula::ClockTime, std::string> local_clock_time(timing::Clock::WallTime wall_time)
{
    auto const local = platform::time::local_calendar(wall_time);
    if (!local)
        return std::unexpected(
            fmt::format("The time cannot be shown: {} s since 1970 is past what the system's calendar holds",
                wall_time.seconds().count()));
    // Whole milliseconds of the part below a second; the cap at 999 keeps the field at three
    // digits even if the fraction reaches a full second.
    auto const millisecond = wall_time.fraction() / std::chrono::milliseconds { 1 };
    return metadata::formula::ClockTime {
        .hour = static_cast<uint32_t>(std::clamp(local->tm_hour, 0, 23)),
        .minute = static_cast<uint32_t>(std::clamp(local->tm_min, 0, 59)),
        // A leap second reads as 60 where the system reports it.
        .second = static_cast<uint32_t>(std::clamp(local->tm_sec, 0, 60)),
        .millisecond = static_cast<uint32_t>(std::min<int64_t>(millisecond, 999)),
    };
}

}

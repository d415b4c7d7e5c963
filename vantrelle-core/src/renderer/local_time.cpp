#include "vantrelle-core/src/renderer/local_time.hpp"

#include <ctime>

namespace vantrelle_core::renderer {

metadata::formula::ClockTime local_clock_time(timing::Clock::WallTime wall_time)
{
    using namespace std::chrono;
    auto const seconds = floor<std::chrono::seconds>(wall_time);
    auto const millisecond = duration_cast<milliseconds>(wall_time - seconds).count();
    std::time_t const whole = system_clock::to_time_t(seconds);
    std::tm local {};
    localtime_r(&whole, &local);
    return {
        .hour = static_cast<uint32_t>(local.tm_hour),
        .minute = static_cast<uint32_t>(local.tm_min),
        // A leap second reads as the last second of its minute.
        .second = static_cast<uint32_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
        .millisecond = static_cast<uint32_t>(millisecond > 999 ? 999 : millisecond),
    };
}

}

#pragma once
// The local time of a frame, as face formulas read it.
#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/src/timing/clock.hpp"

#include <expected>
#include <string>

namespace vantrelle_core::renderer {

// Hour, minute, second and millisecond (at most 999) in the system's time zone. A time the
// system's calendar cannot hold gives "The time cannot be shown: …" naming its seconds.
std::expected<metadata::formula::ClockTime, std::string> local_clock_time(timing::Clock::WallTime wall_time);

}

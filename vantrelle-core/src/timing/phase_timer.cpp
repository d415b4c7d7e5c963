/*
 * Marks laps of a named sequence and writes each lap and the total through the timer's
 * Environment, which supplies both the time and the info-level log.
 */
#include "vantrelle-core/src/timing/phase_timer.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/timing/duration.hpp"

#include <fmt/format.h>

namespace vantrelle_core::timing {

PhaseTimer::Environment PhaseTimer::log_environment(std::function<Clock::time_point()> now)
{
    return Environment {
        .now = std::move(now),
        .info_enabled = [] { return platform::log::enabled(platform::log::Level::Info, LOG_TARGET); },
        .write_info =
            [](std::string_view line) { platform::log::write(platform::log::Level::Info, LOG_TARGET, line); },
    };
}

PhaseTimer::PhaseTimer(std::string_view name)
    : PhaseTimer(name, log_environment())
{
}

// Only a view of the name is kept, so its characters must outlive the timer. An empty now, which
// is log_environment's default, becomes the steady clock here.
PhaseTimer::PhaseTimer(std::string_view name, Environment environment)
    : m_name(name)
    , m_environment(std::move(environment))
{
    if (!m_environment.now)
        m_environment.now = [] { return Clock::now(); };
    m_started = m_environment.now();
    m_last = m_started;
}

void PhaseTimer::phase(std::string_view phase_name)
{
    auto const now = m_environment.now();
    // Both log functions must be set and the level on, or nothing is written; the lap restarts
    // either way.
    if (m_environment.info_enabled && m_environment.write_info && m_environment.info_enabled())
        m_environment.write_info(fmt::format("{}: {} took {}", m_name, phase_name,
            format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_last))));
    m_last = now;
}

void PhaseTimer::total() const
{
    // Unlike phase, the time is read only when a line will be written, and m_last is left as it
    // is.
    if (!m_environment.info_enabled || !m_environment.write_info || !m_environment.info_enabled())
        return;
    auto const now = m_environment.now();
    m_environment.write_info(fmt::format("{}: total {}", m_name,
        format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_started))));
}

}

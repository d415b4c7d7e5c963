/*
 * Each look adds the clamped stretch since the last clock reading to the running total.
 */
#include "platform/process/watch_time.hpp"

#include <algorithm>

namespace platform::process {

WatchTime::WatchTime(Now now)
    : m_now(std::move(now))
    , m_last(m_now())
{
}

void WatchTime::restart()
{
    m_last = m_now();
    m_spent = Duration { 0 };
}

WatchTime::Duration WatchTime::look(Duration asked)
{
    auto const now = m_now();
    auto const stretch = std::max(now - m_last, Clock::duration { 0 });
    // With 20 ms asked, a 5 s stop counts only 120 ms.
    m_spent += std::min<Duration>(stretch, std::max(asked, Duration { 0 }) + away_allowance);
    m_last = now;
    return m_spent;
}

void WatchTime::skip() { m_last = m_now(); }

}

#pragma once
// A time of the wall clock as the system keeps it: whole seconds since 1970, as wide as
// time_t, and the fraction of the second. A count of nanoseconds in 64 bits (a
// system_clock time point) ends in April 2262; this holds every time the system can report.
#include <chrono>
#include <concepts>
#include <ctime>
#include <optional>

namespace platform::time {

class WallTime {
public:
    constexpr WallTime() = default;

    // The time this long after 1970 (before it when negative).
    template <std::integral Rep, typename Period>
    constexpr explicit WallTime(std::chrono::duration<Rep, Period> since_epoch)
        : m_seconds(std::chrono::floor<std::chrono::seconds>(since_epoch))
        , m_fraction(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - m_seconds))
    {
    }
    // A system_clock time point, or a day and time of the civil calendar: each one fits.
    template <typename Duration>
    constexpr WallTime(std::chrono::sys_time<Duration> time)
        : WallTime(time.time_since_epoch())
    {
    }

    // Whole seconds since 1970, rounded down: -0.5 s is -1 s and a fraction of 0.5 s.
    constexpr std::chrono::seconds seconds() const { return m_seconds; }
    // Into the second, from 0 up to 1 s.
    constexpr std::chrono::nanoseconds fraction() const { return m_fraction; }

    template <std::integral Rep, typename Period>
    constexpr WallTime& operator+=(std::chrono::duration<Rep, Period> by)
    {
        return add(WallTime(by));
    }
    template <std::signed_integral Rep, typename Period>
    constexpr WallTime& operator-=(std::chrono::duration<Rep, Period> by)
    {
        return add(WallTime(-by));
    }
    template <std::integral Rep, typename Period>
    friend constexpr WallTime operator+(WallTime time, std::chrono::duration<Rep, Period> by)
    {
        return time += by;
    }
    template <std::signed_integral Rep, typename Period>
    friend constexpr WallTime operator-(WallTime time, std::chrono::duration<Rep, Period> by)
    {
        return time -= by;
    }
    friend constexpr auto operator<=>(WallTime const&, WallTime const&) = default;

private:
    constexpr WallTime& add(WallTime other)
    {
        using namespace std::chrono_literals;
        m_seconds += other.m_seconds;
        m_fraction += other.m_fraction;
        if (m_fraction >= 1s) {
            m_fraction -= 1s;
            m_seconds += 1s;
        }
        return *this;
    }

    std::chrono::seconds m_seconds {};
    std::chrono::nanoseconds m_fraction {};
};

// The system's wall clock now (CLOCK_REALTIME).
WallTime wall_clock_now();

// The date and time of the wall time in the system's time zone (TZ), or in UTC. Empty where
// the C library cannot break it down: a year past what struct tm holds.
std::optional<std::tm> local_calendar(WallTime time);
std::optional<std::tm> utc_calendar(WallTime time);

}

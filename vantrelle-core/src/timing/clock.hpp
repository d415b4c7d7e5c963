#pragma once
// Where timing-dependent code reads the time: the monotonic clock for pacing and elapsed
// time, the wall clock for the local time a face shows. The program uses the system's
// clocks; tests hand in a ManualClock and set it. A seam for tests, not a user option.
#include "platform/time/wall_time.hpp"

#include <chrono>
#include <memory>
#include <mutex>

namespace vantrelle_core::timing {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using WallTime = platform::time::WallTime;

    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    virtual WallTime wall_now() const = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return platform::time::wall_clock_now(); }
};

// The shared system clock; the default wherever a clock is taken.
inline std::shared_ptr<Clock const> system_clock()
{
    static auto const clock = std::make_shared<SystemClock const>();
    return clock;
}

// A clock that stands still until it is set or advanced. Safe to read from several threads.
class ManualClock final : public Clock {
public:
    ManualClock() = default;
    ManualClock(Instant now, WallTime wall_now)
        : m_now(now)
        , m_wall_now(wall_now)
    {
    }

    Instant now() const override
    {
        std::scoped_lock lock(m_mutex);
        return m_now;
    }
    WallTime wall_now() const override
    {
        std::scoped_lock lock(m_mutex);
        return m_wall_now;
    }

    void set(Instant now, WallTime wall_now)
    {
        std::scoped_lock lock(m_mutex);
        m_now = now;
        m_wall_now = wall_now;
    }
    // Moves both clocks on by the same amount.
    void advance(std::chrono::nanoseconds by)
    {
        std::scoped_lock lock(m_mutex);
        m_now += by;
        m_wall_now += by;
    }

private:
    mutable std::mutex m_mutex;
    Instant m_now { std::chrono::steady_clock::now() };
    WallTime m_wall_now { platform::time::wall_clock_now() };
};

}

#pragma once
// Keeps presented frames at least one refresh apart, for presentation that the display does
// not pace itself (a CPU device's frames): more would be drawn and never seen. Time comes
// from the clock given, and waiting goes through the sleep given, so tests can set both.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace platform::gpu {

class SurfacePacer {
public:
    using Clock = std::chrono::steady_clock;

    // Where the display reports no refresh rate.
    static constexpr double default_refresh_rate = 60.0;
    // The rates paced at: a display that reports a very low one would hold the event loop
    // (and input with it) that long; one past the top gains nothing anybody sees.
    static constexpr double min_refresh_rate = 20.0;
    static constexpr double max_refresh_rate = 500.0;

    explicit SurfacePacer(
        double refresh_rate = default_refresh_rate, std::function<Clock::time_point()> now = Clock::now,
        std::function<void(Clock::time_point)> sleep_until =
            [](Clock::time_point t) { std::this_thread::sleep_until(t); })
        : m_interval(interval_of(refresh_rate))
        , m_now(std::move(now))
        , m_sleep_until(std::move(sleep_until))
    {
    }

    Clock::duration interval() const { return m_interval; }

    // The rate frames are paced at for the one a display reports; not a rate (0, negative
    // or NaN) gives the default.
    static double paced_rate(double refresh_rate)
    {
        return refresh_rate > 0 ? std::clamp(refresh_rate, min_refresh_rate, max_refresh_rate)
                                : default_refresh_rate;
    }

    // Called just before a frame is shown: waits until a refresh has passed since the last.
    void wait_for_refresh()
    {
        auto const now = m_now();
        if (m_last && now < *m_last + m_interval) {
            m_sleep_until(*m_last + m_interval);
            m_last = *m_last + m_interval;
            return;
        }
        m_last = now;
    }

private:
    static Clock::duration interval_of(double refresh_rate)
    {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / paced_rate(refresh_rate)));
    }

    Clock::duration m_interval;
    std::function<Clock::time_point()> m_now;
    std::function<void(Clock::time_point)> m_sleep_until;
    std::optional<Clock::time_point> m_last;
};

}

#pragma once
// A named stopwatch of the set-up phases. Each phase line measures from the previous
// mark of the same timer, whether or not that line was written.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vantrelle_core::timing {

inline constexpr std::string_view LOG_TARGET = "vantrelle_core::timing";

class PhaseTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Where a timer reads the time and writes its lines; the default is the steady
    // clock and the engine's log at info level.
    struct Environment {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<bool()> info_enabled;
        std::function<void(std::string_view)> write_info;
    };

    explicit PhaseTimer(std::string_view name);
    PhaseTimer(std::string_view name, Environment environment);

    // The engine's log at info level, the time read from `now` (the steady clock when empty).
    static Environment log_environment(std::function<Clock::time_point()> now = {});

    // Logs "{name}: {phase} took {duration}" and restarts the lap.
    void phase(std::string_view phase_name);
    // Logs "{name}: total {duration}" since the timer was made.
    void total() const;

    std::string_view name() const { return m_name; }
    Clock::time_point started() const { return m_started; }
    Clock::time_point last() const { return m_last; }

private:
    std::string_view m_name;
    Environment m_environment;
    Clock::time_point m_started {};
    Clock::time_point m_last {};
};

}

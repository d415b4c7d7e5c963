#pragma once
// The time a watch over a child process has spent: the steady clock's time between its looks,
// less the stretches in which the watching thread did not run. A program stopped by SIGSTOP
// (alone, or with its children) and continued later sees the whole stop between two looks; it
// is not the child's doing, so a child's time limit counts only a short allowance of it. The
// watch looks often (every few tens of milliseconds), so a limit still holds within that.
#include <chrono>
#include <functional>

namespace platform::process {

class WatchTime {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;
    // The clock it reads; a test's own in tests.
    using Now = std::function<Clock::time_point()>;

    // Past the wait a look asked for, a stretch between two looks counts this much at most:
    // the rest was time the watcher did not run (stopped, or given no time by the machine).
    static constexpr std::chrono::milliseconds away_allowance { 100 };

    explicit WatchTime(Now now = Clock::now);

    // Counts from now, from nothing.
    void restart();
    // Counts the stretch since the last look, at most `asked` (the longest wait since then)
    // and the allowance of it; the time counted so far.
    Duration look(Duration asked);
    // Leaves the stretch since the last look out: the child had nothing to do in it.
    void skip();
    Duration spent() const { return m_spent; }

private:
    Now m_now;
    Clock::time_point m_last;
    Duration m_spent { 0 };
};

}

/*
 * Helpers for the window tests. Two App factories build the built-in face with the standard
 * backends on clocks whose wall time stands still. AppRun, an ApplicationHandler, passes the
 * loop's resume, window events and about_to_wait straight to the App. After each about_to_wait it
 * updates its Turn counters once the view has drawn its first frame, calls after_turn, and exits
 * the loop once the give-up time has passed.
 */
#include "vantrelle-core/tests/app_window/window_run.hpp"

#include "vantrelle-windows/src/builtin_face.hpp"

namespace vantrelle_core::app::testing {

namespace {

using namespace std::chrono_literals;

// 2026-12-16 10:50:00 UTC.
timing::Clock::WallTime const ten_to_eleven { std::chrono::seconds { 1'797'422'400 - 70 * 60 } };

// The monotonic time runs, so ticks keep coming, while the face always shows the same wall time.
class StandingWallClock final : public timing::Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return ten_to_eleven; }
};

// Neither clock moves: no tick ever comes.
class StoppedClock final : public timing::Clock {
public:
    Instant now() const override { return m_now; }
    WallTime wall_now() const override { return ten_to_eleven; }

private:
    // Taken once at construction, so now() returns the same instant for the whole run.
    Instant m_now = std::chrono::steady_clock::now();
};

}

App builtin_face_app()
{
    return App::from_svg(std::string { vantrelle_windows::EMBEDDED_FACE_SVG }, 1000,
        { .backends = view::Backends::standard(), .clock = std::make_shared<StandingWallClock>() });
}

App builtin_face_app_on_a_stopped_clock()
{
    return App::from_svg(std::string { vantrelle_windows::EMBEDDED_FACE_SVG }, 1000,
        { .backends = view::Backends::standard(), .clock = std::make_shared<StoppedClock>() });
}

// The give-up deadline is counted from construction, not from the call to run().
AppRun::AppRun(App& app, std::chrono::seconds give_up_after)
    : m_app(app)
    , m_give_up(std::chrono::steady_clock::now() + give_up_after)
{
}

std::expected<void, std::string> AppRun::run()
{
    // A failure to create the loop is returned as the error; otherwise the loop's own result is
    // returned.
    auto loop = platform::window::EventLoop::create();
    if (!loop)
        return std::unexpected(loop.error());
    return loop->run(*this);
}

void AppRun::resumed(platform::window::ActiveEventLoop& loop) { m_app.resumed(loop); }

void AppRun::window_event(platform::window::ActiveEventLoop& loop, platform::window::WindowId window,
    platform::window::WindowEvent const& event)
{
    m_app.window_event(loop, window, event);
}

void AppRun::about_to_wait(platform::window::ActiveEventLoop& loop)
{
    m_app.about_to_wait(loop);
    if (m_app.view() && m_app.view()->first_frame_drawn()) {
        if (!m_first_frame)
            m_first_frame = std::chrono::steady_clock::now();
        // value_or(-1) + 1 makes the first turn after the first frame 0, and each later turn adds
        // one, so this counts turns rather than frames.
        m_turn.frames_since_first = m_turn.frames_since_first.value_or(-1) + 1;
        m_turn.time_since_first = std::chrono::steady_clock::now() - *m_first_frame;
    }
    // Called on every turn, including those before the first frame, when both fields are empty.
    after_turn(m_turn);
    if (std::chrono::steady_clock::now() >= m_give_up) {
        // Recorded so tests can tell a deadline stop from an ordinary end of the run.
        m_gave_up = true;
        loop.exit();
    }
}

}

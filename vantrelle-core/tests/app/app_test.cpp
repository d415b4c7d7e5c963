/*
 * Unit tests for App that run on a fake event loop, fake windows and fake renderers under a
 * scripted clock, so they need no display or GPU. Fixture builds an App from an inline SVG. Each
 * test then drives it through resumed, loop.send (window events) and about_to_wait, and checks
 * window attributes, log lines and the renderer records kept in the script. script->ready_at and
 * preparation_fails_with decide whether a redraw finds the drawing ready, failed or still
 * preparing, so they must be set before the redraw that should see them.
 */
#include "vantrelle-core/src/app.hpp"

#include "platform/testing/log_capture.hpp"
#include "platform/window/fake.hpp"
#include "vantrelle-core/tests/view/fake_renderers.hpp"

#include <gtest/gtest.h>

namespace vantrelle_core::app {
namespace {

using namespace std::chrono_literals;
using platform::testing::LogCapture;
using platform::window::FakeEventLoop;
using platform::window::FakeWindow;
using view::Instant;
using view::testing::noon;
namespace window = platform::window;

// The script and clock inherited here are the ones handed to the App, so tests can change script
// fields after the App exists and its renderers follow them.
struct Fixture : view::testing::ScriptedClock {
    // Records the windows made, exit requests, the wake-up time and redraw requests, which the
    // tests read back.
    FakeEventLoop loop;

    // App::from_file tests call this directly to get the same fake backends and scripted clock.
    App::Options options() const
    {
        return { .backends = view::testing::fake_backends(script), .clock = clock };
    }
    // One flag sets both full screen and exit-on-input, so app(false) gives a windowed run that
    // only closing ends.
    App app(bool full_screen = true) const
    {
        auto app = App::from_svg("<svg/>", 1000, options());
        app.set_fullscreen(full_screen);
        app.set_exit_on_input(full_screen);
        return app;
    }
    // An App whose drawing is ready at its first redraw.
    App resumed_app(bool full_screen = true)
    {
        // Must come before resumed, because the resume performs the first redraw; with ready_at at
        // now, that redraw draws the first clock frame.
        script->ready_at = clock->now();
        auto app = this->app(full_screen);
        app.resumed(loop);
        return app;
    }
    // Dereferences without a check, so call it only after a resume has made a window.
    FakeWindow& window() const { return *loop.window(); }
};

// The capture starts before the App is built because from_svg logs the format and interval while
// constructing, before any view or window exists.
TEST(App, FromSvgLogsFormatIntervalAndAnEmptyLine)
{
    LogCapture log;
    Fixture fixture;
    auto const app = fixture.app();
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0].target, "vantrelle_core::view");
    EXPECT_EQ(log.lines()[0].message, "Detected format: SVG Clock (metadata-driven)");
    EXPECT_EQ(log.lines()[1].message, "Update interval: 1000 ms");
    EXPECT_EQ(log.lines()[2].message, "");
    EXPECT_EQ(app.face().format, view::FaceFormat::Svg);
    // started() is the clock's time at construction, and the scripted clock has not moved since.
    EXPECT_EQ(app.started(), fixture.clock->now());
    EXPECT_EQ(app.view(), nullptr);
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_TRUE(std::holds_alternative<WindowMode::TopLevel>(app.mode().value));
    EXPECT_TRUE(app.settings().empty());
}

// The format comes from the extension, case-insensitively ("Face.SVG" is accepted). Any other
// extension is refused without a log line.
TEST(App, FromFile)
{
    LogCapture log;
    Fixture fixture;
    auto const refused = App::from_file("face.png", 1000, fixture.options());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Unsupported file format: face.png. Supported: .svg, .swf, .json");
    EXPECT_TRUE(log.lines().empty());

    auto const app = App::from_file("missing/Face.SVG", 250, fixture.options());
    ASSERT_TRUE(app.has_value()) << "the file is read only when the view is made";
    EXPECT_EQ(log.messages(),
        (std::vector<std::string> {
            "Detected format: SVG Clock (metadata-driven)", "Update interval: 250 ms", "" }));
    EXPECT_EQ(app->update_interval_ms(), 250u);
}

// Loading fails during the resume. The window exists but stays hidden, the view is dropped and
// exit is requested, yet window_creation_failed stays false.
TEST(App, UnreadableFaceFileEndsTheRunWithoutShowingTheWindow)
{
    LogCapture log;
    Fixture fixture;
    auto app = *App::from_file("/nonexistent/face.svg", 1000, fixture.options());
    app.resumed(fixture.loop);
    EXPECT_TRUE(fixture.loop.exit_requested());
    EXPECT_TRUE(log.contains("Renderer creation failed: Failed to load SVG: No such file or directory"));
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_EQ(app.view(), nullptr);
    EXPECT_FALSE(fixture.window().visible());
    EXPECT_EQ(fixture.script->message_screens, 0);
    EXPECT_FALSE(app.window_creation_failed()) << "the window was made: the run ends as a success";
}

// The resume creates the window hidden at 800x600 logical pixels. It then applies full screen,
// draws the first frame, shows the window and asks for a redraw.
TEST(App, ResumeMakesAHiddenWindowThenShowsItAndAsksForARedraw)
{
    LogCapture log;
    Fixture fixture;
    auto app = fixture.resumed_app();
    ASSERT_EQ(fixture.loop.windows().size(), 1u);
    auto const& attributes = fixture.window().attributes();
    EXPECT_EQ(attributes.title, "Vantrelle");
    ASSERT_TRUE(attributes.inner_size.has_value());
    auto const* logical = std::get_if<window::LogicalSize>(&*attributes.inner_size);
    ASSERT_NE(logical, nullptr);
    EXPECT_EQ(logical->width, 800);
    EXPECT_EQ(logical->height, 600);
    EXPECT_FALSE(attributes.visible);
    EXPECT_TRUE(attributes.decorations);
    EXPECT_FALSE(attributes.parent.has_value());
    EXPECT_FALSE(attributes.position.has_value());
    EXPECT_TRUE(fixture.window().fullscreen());
    EXPECT_TRUE(fixture.window().visible());
    EXPECT_TRUE(app.window_shown());
    EXPECT_TRUE(fixture.window().redraw_requested());
    ASSERT_NE(app.view(), nullptr);
    EXPECT_EQ(fixture.script->clock_renderer->frames.size(), 1u) << "the first redraw of the resume";

    // Only the timing target's lines are kept; the scripted clock does not move during the resume,
    // so every phase reads 0ns.
    std::vector<std::string> phases;
    for (auto const& line : log.lines()) {
        if (line.target == "vantrelle_core::timing")
            phases.push_back(line.message);
    }
    ASSERT_EQ(phases.size(), 3u);
    EXPECT_EQ(phases[0], "Resume: window creation took 0ns");
    EXPECT_EQ(phases[1], "Resume: renderer setup took 0ns");
    EXPECT_EQ(phases[2], "Resume: total 0ns");

    app.resumed(fixture.loop);
    EXPECT_EQ(fixture.loop.windows().size(), 1u) << "a second resume makes no second window";
}

// In preview mode the window is a child of the given parent at position 0,0, sized in physical
// pixels from the mode, with no decorations. It is not full screen, because app(false) was used.
TEST(App, PreviewIsAChildOfItsParentAtItsSize)
{
    Fixture fixture;
    fixture.script->ready_at = fixture.clock->now();
    auto app = fixture.app(false);
    app.set_mode({ WindowMode::Preview { .parent = 0x2a00007, .width = 152, .height = 112 } });
    app.resumed(fixture.loop);
    auto const& attributes = fixture.window().attributes();
    EXPECT_EQ(attributes.parent, 0x2a00007u);
    EXPECT_EQ(attributes.position, (window::PhysicalPosition { 0, 0 }));
    ASSERT_TRUE(attributes.inner_size.has_value());
    EXPECT_EQ(std::get<window::PhysicalSize>(*attributes.inner_size), (window::PhysicalSize { 152, 112 }));
    EXPECT_FALSE(attributes.decorations);
    EXPECT_FALSE(attributes.visible);
    EXPECT_FALSE(fixture.window().fullscreen());
}

// When the loop refuses to make the window, the failure is logged and exit is requested. Unlike
// the unreadable-file case, window_creation_failed is set.
TEST(App, AWindowThatCannotBeMadeEndsTheRun)
{
    LogCapture log;
    Fixture fixture;
    fixture.loop.fail_window_creation("Window 7 cannot be a parent: BadWindow");
    auto app = fixture.app();
    app.resumed(fixture.loop);
    EXPECT_TRUE(fixture.loop.exit_requested());
    EXPECT_TRUE(log.contains("Window creation failed: Window 7 cannot be a parent: BadWindow"));
    EXPECT_EQ(app.view(), nullptr);
    EXPECT_TRUE(app.window_creation_failed()) << "the host ends the process as failed";
}

// The first cursor event only records its position. A later one ends the run when it lies more
// than ten pixels from that position. (6,8) is exactly 10 and stays, (7,8) is about 10.63 and
// exits, and (0,10.000001) exits.
TEST(App, CursorMayDriftTenPixels)
{
    struct Case {
        double dx;
        double dy;
        bool exits;
    };
    Case const cases[] = { { 6, 8, false }, { 7, 8, true }, { -6, -8, false }, { 0, 10.000001, true } };
    for (auto const [dx, dy, exits] : cases) {
        LogCapture log;
        Fixture fixture;
        auto app = fixture.resumed_app();
        // The first CursorMoved never ends the run, whatever its position.
        fixture.loop.send(app, window::CursorMoved { 100.5, 200 });
        EXPECT_FALSE(fixture.loop.exit_requested());
        EXPECT_EQ(app.first_cursor_position(), std::pair(100.5, 200.0));
        fixture.loop.send(app, window::CursorMoved { 100.5 + dx, 200 + dy });
        EXPECT_EQ(fixture.loop.exit_requested(), exits) << dx << ", " << dy;
        EXPECT_EQ(log.contains("Exiting: mouse moved"), exits);
        EXPECT_EQ(app.first_cursor_position(), std::pair(100.5, 200.0)) << "the first position stays";
    }
}

// In a full-screen run any key event, pressed or released, logs "key pressed". Wheel, button
// presses and releases, and touch log "mouse or touch input".
TEST(App, InputEndsAFullScreenRun)
{
    struct Case {
        window::WindowEvent event;
        std::string_view reason;
    };
    Case const cases[] = {
        { window::KeyboardInput { .key = 32, .pressed = true }, "key pressed" },
        { window::KeyboardInput { .key = 32, .pressed = false }, "key pressed" },
        { window::MouseWheel { 0, -1 }, "mouse or touch input" },
        { window::MouseInput { .button = 1, .pressed = true }, "mouse or touch input" },
        { window::MouseInput { .button = 3, .pressed = false }, "mouse or touch input" },
        { window::Touch { .finger = 1, .x = 0.5, .y = 0.5 }, "mouse or touch input" },
    };
    for (auto const& [event, reason] : cases) {
        LogCapture log;
        Fixture fixture;
        auto app = fixture.resumed_app();
        fixture.loop.send(app, event);
        EXPECT_TRUE(fixture.loop.exit_requested()) << reason;
        EXPECT_TRUE(log.contains(fmt::format("Exiting: {}", reason))) << reason;
    }
}

// Synthetic key events are ignored for ending the run.
TEST(App, ASyntheticKeyDoesNotEndTheRun)
{
    Fixture fixture;
    auto app = fixture.resumed_app();
    fixture.loop.send(app, window::KeyboardInput { .key = 32, .pressed = true, .synthetic = true });
    EXPECT_FALSE(fixture.loop.exit_requested());
}

// Without exit-on-input, none of these inputs ends the run and no first cursor position is
// recorded. Both CloseRequested and Destroyed end it with "Window closed".
TEST(App, WithoutExitOnInputOnlyClosingEnds)
{
    window::WindowEvent const inputs[] = {
        window::KeyboardInput { .key = 32 },
        window::CursorMoved { 10, 10 },
        window::CursorMoved { 500, 500 },
        window::MouseWheel { 0, 1 },
        window::MouseInput { .button = 1 },
        window::Touch { .finger = 0 },
    };
    for (window::WindowEvent const& closing :
        { window::WindowEvent { window::CloseRequested {} }, window::WindowEvent { window::Destroyed {} } }) {
        LogCapture log;
        Fixture fixture;
        auto app = fixture.resumed_app(false);
        for (auto const& input : inputs)
            fixture.loop.send(app, input);
        EXPECT_FALSE(fixture.loop.exit_requested());
        EXPECT_FALSE(app.first_cursor_position().has_value());
        fixture.loop.send(app, closing);
        EXPECT_TRUE(fixture.loop.exit_requested());
        EXPECT_TRUE(log.contains("Window closed"));
    }
}

// ready_at is left unset, so the view is still preparing after the resume. Resizes meanwhile are
// kept as one pending size, with the last one winning, and the renderer receives only 1920x1080
// once it exists.
TEST(App, ResizeWhilePreparingIsKeptUntilTheRendererIsReady)
{
    Fixture fixture;
    auto app = fixture.app();
    app.resumed(fixture.loop);
    ASSERT_TRUE(app.view()->is_preparing());
    fixture.loop.send(app, window::Resized { 1280, 720 });
    fixture.loop.send(app, window::Resized { 1920, 1080 });
    EXPECT_EQ(app.view()->pending_resize(), std::pair(1920u, 1080u));

    fixture.script->ready_at = fixture.clock->now();
    fixture.loop.send(app, window::RedrawRequested {});
    auto const& record = *fixture.script->clock_renderer;
    ASSERT_EQ(record.resizes.size(), 1u);
    EXPECT_EQ(record.resizes[0], std::pair(1920u, 1080u));

    // With a renderer, a resize goes straight to it.
    fixture.loop.send(app, window::Resized { 800, 600 });
    ASSERT_EQ(record.resizes.size(), 2u);
    EXPECT_EQ(record.resizes[1], std::pair(800u, 600u));
    EXPECT_FALSE(app.view()->pending_resize().has_value());
}

// A preparation failure is noticed at the next redraw, which requests exit.
TEST(App, AFailedPreparationEndsTheRun)
{
    Fixture fixture;
    auto app = fixture.app();
    app.resumed(fixture.loop);
    EXPECT_FALSE(fixture.loop.exit_requested());
    fixture.script->preparation_fails_with = "Badge failed";
    fixture.loop.send(app, window::RedrawRequested {});
    EXPECT_TRUE(fixture.loop.exit_requested());
}

// Preparation fails, so the resume never shows the window; about_to_wait shows it once more than 3
// s have passed.
TEST(App, AHiddenWindowIsShownOnlyAfterMoreThanThreeSeconds)
{
    Fixture fixture;
    // The first redraw of the resume fails, so the resume ends before it shows the window.
    fixture.script->preparation_fails_with = "broken";
    auto app = fixture.app();
    app.resumed(fixture.loop);
    ASSERT_NE(app.window(), nullptr);
    ASSERT_FALSE(app.window_shown());

    fixture.clock->advance(3s);
    app.about_to_wait(fixture.loop);
    EXPECT_FALSE(fixture.window().visible()) << "exactly 3 s is not more";
    // While the window is still hidden, about_to_wait asks to wake again 100 ms later to check.
    EXPECT_EQ(fixture.loop.wake_up(), fixture.clock->now() + 100ms);

    fixture.clock->advance(1ns);
    // Cleared so the following check does not read the previous wake-up.
    fixture.loop.clear_wake_up();
    app.about_to_wait(fixture.loop);
    EXPECT_TRUE(fixture.window().visible());
    EXPECT_TRUE(app.window_shown());
}

// Any redraw request shows the window, even when preparation has failed.
TEST(App, RedrawShowsTheWindow)
{
    Fixture fixture;
    fixture.script->preparation_fails_with = "broken";
    auto app = fixture.app();
    app.resumed(fixture.loop);
    ASSERT_FALSE(app.window_shown());
    fixture.loop.send(app, window::RedrawRequested {});
    EXPECT_TRUE(app.window_shown());
}

// An ordinary redraw request before the tick is due draws nothing, while exposed=true forces a
// frame.
TEST(App, AnExposedWindowIsDrawnAgainBeforeTheTick)
{
    Fixture fixture;
    fixture.script->ready_at = fixture.clock->now();
    auto app = fixture.app();
    app.resumed(fixture.loop);
    auto const& record = *fixture.script->clock_renderer;
    ASSERT_EQ(record.frames.size(), 1u) << "the first frame, drawn before the window was shown";

    fixture.loop.send(app, window::RedrawRequested {});
    EXPECT_EQ(record.frames.size(), 1u) << "an ordinary request before the tick draws nothing";
    fixture.loop.send(app, window::RedrawRequested { .exposed = true });
    EXPECT_EQ(record.frames.size(), 2u);
}

TEST(App, ReadyViewWakesForTheRendererOrTheTick)
{
    Fixture fixture;
    auto app = fixture.resumed_app();
    auto& window = fixture.window();
    (void)window.take_redraw_request();
    auto& record = *fixture.script->clock_renderer;
    // The view's next tick; while the renderer gives no next_frame_time, about_to_wait uses this
    // as its wake-up.
    auto const tick = app.view()->next_draw();

    // No renderer time: the next tick.
    app.about_to_wait(fixture.loop);
    EXPECT_EQ(fixture.loop.wake_up(), tick);
    EXPECT_FALSE(window.redraw_requested());
    // Moves the monotonic and the wall clock together to the tick, after which about_to_wait
    // requests a redraw.
    fixture.clock->set(tick, noon + 1005ms);
    app.about_to_wait(fixture.loop);
    EXPECT_TRUE(window.take_redraw_request());

    // The renderer's time comes first.
    record.next_frame_time = fixture.clock->now() + 16ms;
    fixture.loop.clear_wake_up();
    app.about_to_wait(fixture.loop);
    EXPECT_EQ(fixture.loop.wake_up(), *record.next_frame_time);
    EXPECT_FALSE(window.redraw_requested());
    fixture.clock->advance(16ms);
    app.about_to_wait(fixture.loop);
    EXPECT_TRUE(window.redraw_requested());
}

// The loop as the real shell runs it, on the manual clock: a turn delivers the redraws that
// were asked for, then about_to_wait; the clock moves to the wake-up only when nothing is
// pending. Counts the turns until the clock's first frame.
struct Run {
    int turns = 0;
    bool ready = false;
};

// Resumes, then turns the loop until the clock's first frame, an exit, or turn_limit turns.
// run.ready tells which of these happened.
Run run_until_first_clock_frame(Fixture& fixture, App& app, int turn_limit)
{
    Run run;
    app.resumed(fixture.loop);
    while (run.turns < turn_limit && !fixture.loop.exit_requested()) {
        fixture.loop.turn(app);
        ++run.turns;
        if (!fixture.script->clock_renderer->frames.empty()) {
            run.ready = true;
            break;
        }
        // The clock jumps only when no redraw is pending and the wake-up lies ahead, so pending
        // redraws run at the current time. The wall time keeps the same offset from noon that the
        // monotonic time has from 1000 s.
        if (!fixture.loop.redraw_pending() && fixture.loop.wake_up()
            && *fixture.loop.wake_up() > fixture.clock->now())
            fixture.clock->set(*fixture.loop.wake_up(), noon + (*fixture.loop.wake_up() - Instant { 1000s }));
    }
    return run;
}

// With the drawing ready 500 ms in, the loading indicator must wait for each 16 ms frame rather
// than spin. The 10'000-turn limit catches a loop whose time never moves.
TEST(App, PreparationWaitsForTheLoadingIndicatorInsteadOfSpinning)
{
    Fixture fixture;
    auto const start = fixture.clock->now();
    fixture.script->ready_at = start + 500ms;
    auto app = fixture.app();
    auto const run = run_until_first_clock_frame(fixture, app, 10'000);
    ASSERT_TRUE(run.ready) << "the loop turned " << run.turns << " times without the time moving on";

    // Each loading frame takes a wake-up and a redraw: two turns per 16 ms.
    int const frames_in_preparation = 500 / 16;
    EXPECT_LE(run.turns, 2 * (frames_in_preparation + 2));
    auto const& frames = fixture.script->loading_frames;
    EXPECT_GE(static_cast<int>(frames.size()), frames_in_preparation);
    EXPECT_LE(static_cast<int>(frames.size()), frames_in_preparation + 2);
    // The frames shown: the first at once, then one every 16 ms.
    ASSERT_FALSE(frames.empty());
    // The first loading frame is drawn at the start time itself, with no delay.
    EXPECT_EQ(frames.front(), start);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i] - frames[i - 1], 16ms) << i;
}

}
}

/*
 * Drives the engine's side of the shell's event loop. The first resume creates a hidden window,
 * wraps it for the renderer, builds the View and draws once before showing the window. Window
 * events then resize, redraw, close, or end the run on user input. Each loop turn ends in
 * about_to_wait, which picks either a timed wake-up or a redraw request. Every time comparison
 * uses the clock from Options, so a fake clock can drive this timing in tests.
 */
#include "vantrelle-core/src/app.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/timing/phase_timer.hpp"

#include <chrono>
#include <cmath>

namespace vantrelle_core::app {

namespace {

using namespace std::chrono_literals;
namespace window = platform::window;

// A window still hidden this long after the App was built is shown anyway; until then the
// loop looks again this often.
constexpr auto show_anyway_after = 3s;
constexpr auto hidden_recheck = 100ms;
// A cursor may drift this far (physical pixels) from where it was first seen.
constexpr double cursor_tolerance = 10.0;

constexpr std::string_view window_title = "Vantrelle";
// Logical size for a top-level window; in Preview mode, window_attributes replaces it with the
// parent's physical size.
constexpr window::LogicalSize top_level_size { .width = 800, .height = 600 };

// The shell's window as the engine sees it.
class ShellClockWindow final : public renderer::ClockWindow {
public:
    // Shares ownership of the window with the App, so the window stays alive while the View holds
    // this adapter.
    explicit ShellClockWindow(std::shared_ptr<window::Window> window)
        : m_window(std::move(window))
    {
    }

    renderer::RawWindowHandle raw_window_handle() const override
    {
        // The handles given to the renderer are always Xlib ones; the native window id is cast to
        // unsigned long.
        return renderer::XlibWindowHandle { .window = static_cast<unsigned long>(m_window->x11_window()) };
    }
    renderer::RawDisplayHandle raw_display_handle() const override
    {
        return renderer::XlibDisplayHandle { .display = m_window->x11_display(),
            .screen = m_window->x11_screen() };
    }
    renderer::InnerSize inner_size() const override
    {
        auto const size = m_window->inner_size();
        return { .width = size.width, .height = size.height };
    }

private:
    std::shared_ptr<window::Window> m_window;
};

// Every window starts invisible; show_window makes it visible later. Preview mode makes an
// undecorated child of the foreign parent at (0, 0), sized in physical pixels.
window::WindowAttributes window_attributes(WindowMode const& mode)
{
    window::WindowAttributes attributes {
        .title = std::string { window_title },
        .inner_size = top_level_size,
        .visible = false,
        .decorations = true,
    };
    if (auto const* preview = std::get_if<WindowMode::Preview>(&mode.value)) {
        attributes.parent = preview->parent;
        attributes.position = window::PhysicalPosition { 0, 0 };
        attributes.inner_size = window::PhysicalSize { preview->width, preview->height };
        attributes.decorations = false;
    }
    return attributes;
}

void log_update_interval(uint64_t update_interval_ms)
{
    platform::log::info(LOG_TARGET, "Update interval: {} ms", update_interval_ms);
    // The empty info line separates this block from the log lines that follow.
    platform::log::info(LOG_TARGET, "");
}

}

// m_started is taken from the same clock that about_to_wait reads, and it anchors the three-second
// show-anyway rule.
App::App(view::ClockFace face, uint64_t update_interval_ms, Options options)
    : m_face(std::move(face))
    , m_options(std::move(options))
    , m_update_interval_ms(update_interval_ms)
{
    // The default clock must be set before now() is read on the next line.
    if (!m_options.clock)
        m_options.clock = timing::system_clock();
    m_started = m_options.clock->now();
}

App App::from_svg(std::string svg, uint64_t update_interval_ms, Options options)
{
    platform::log::info(view::LOG_TARGET, "Detected format: {}", view::display_name(view::FaceFormat::Svg));
    log_update_interval(update_interval_ms);
    view::ClockFace face { .source = { view::FaceSource::SvgBytes { std::move(svg) } },
        .format = view::FaceFormat::Svg };
    return App(std::move(face), update_interval_ms, std::move(options));
}

// Only the file type is decided here, and its error is passed on unchanged; the interval is logged
// only when the type is accepted.
std::expected<App, std::string> App::from_file(
    std::string_view path, uint64_t update_interval_ms, Options options)
{
    auto face = view::open_face_file(path);
    if (!face)
        return std::unexpected(std::move(face.error()));
    log_update_interval(update_interval_ms);
    return App(std::move(*face), update_interval_ms, std::move(options));
}

void App::resumed(window::ActiveEventLoop& loop)
{
    // Any later resume keeps the existing window and View.
    if (m_window)
        return;
    // Phase durations are measured with the Options clock, so a fake clock also controls these
    // timings.
    timing::PhaseTimer timer(
        "Resume", timing::PhaseTimer::log_environment([clock = m_options.clock] { return clock->now(); }));

    auto created = loop.create_window(window_attributes(m_mode));
    if (!created) {
        // Ending the process here would lose the log; the run ends, and the host ends the
        // process as failed.
        platform::log::error(LOG_TARGET, "Window creation failed: {}", created.error());
        // The host reads this flag after the run ends to report the failure.
        m_window_creation_failed = true;
        loop.exit();
        return;
    }
    auto window = std::move(*created);
    // Fullscreen is applied before the View is built from this window.
    if (m_fullscreen)
        window->set_borderless_fullscreen();
    timer.phase("window creation");

    auto view = view::View::create(
        m_face, std::make_shared<ShellClockWindow>(window), m_settings, m_update_interval_ms, m_options);
    // Renderer failure ends the run without setting the creation-failed flag; the new window is
    // dropped.
    if (!view) {
        platform::log::error(LOG_TARGET, "Renderer creation failed: {}", view.error());
        loop.exit();
        return;
    }
    timer.phase("renderer setup");
    timer.total();

    // The window and View are stored only after both exist, so any failure above leaves m_window
    // empty and the guard at the top does not block another attempt.
    m_window = std::move(window);
    m_view = std::move(*view);
    // The window is shown only after this first draw succeeds; if the draw fails, the run ends
    // with the window still hidden.
    if (!m_view->redraw()) {
        loop.exit();
        return;
    }
    show_window();
    request_redraw();
}

// std::visit needs an overload for every alternative of WindowEvent, so adding an event kind
// requires a new operator() here.
void App::window_event(window::ActiveEventLoop& loop, window::WindowId, window::WindowEvent const& event)
{
    struct Handler {
        App& app;
        window::ActiveEventLoop& loop;

        void operator()(window::Resized const& resized) const
        {
            if (!app.m_view)
                return;
            // Before a renderer exists, the size is stored on the View for later instead of being
            // lost.
            if (auto* renderer = app.m_view->renderer())
                renderer->resize(resized.width, resized.height);
            else
                app.m_view->set_pending_resize(resized.width, resized.height);
        }
        void operator()(window::CloseRequested const&) const { closed(); }
        void operator()(window::Destroyed const&) const { closed(); }
        void operator()(window::KeyboardInput const& key) const
        {
            // Synthetic key events never end the run, even with exit-on-input set.
            if (!key.synthetic && app.m_exit_on_input)
                app.exit_on(loop, "key pressed");
        }
        void operator()(window::CursorMoved const& moved) const { app.cursor_moved(loop, moved.x, moved.y); }
        void operator()(window::MouseWheel const&) const { mouse_or_touch(); }
        void operator()(window::MouseInput const&) const { mouse_or_touch(); }
        void operator()(window::Touch const&) const { mouse_or_touch(); }
        void operator()(window::RedrawRequested const& redraw) const
        {
            // An exposed redraw first marks the View's content as lost, so the next redraw does
            // not rely on what was drawn before.
            if (app.m_view && redraw.exposed)
                app.m_view->content_lost();
            if (app.m_view && !app.m_view->redraw())
                loop.exit();
            // Runs even after a failed redraw; it only acts the first time.
            app.show_window();
        }

        void closed() const
        {
            platform::log::info(LOG_TARGET, "Window closed");
            loop.exit();
        }
        void mouse_or_touch() const
        {
            if (app.m_exit_on_input)
                app.exit_on(loop, "mouse or touch input");
        }
    };
    std::visit(Handler { *this, loop }, event);
}

// The next wake-up is chosen in a fixed order: the loading indicator's next frame, then the
// renderer's next frame time, then the View's next draw. Each branch either sleeps until its
// deadline or asks for a redraw now.
void App::about_to_wait(window::ActiveEventLoop& loop)
{
    auto const now = m_options.clock->now();
    if (m_window && !m_window_shown) {
        // With m_started at t, a turn at t + 3.1 s shows the window; a turn at t + 1 s asks to
        // wake again at t + 1.1 s.
        if (now - m_started > show_anyway_after)
            show_window();
        else
            loop.wait_until(now + hidden_recheck);
    }
    if (!m_view)
        return;

    // The loading indicator draws one frame per 16 ms: sleep until it wants the next one
    // instead of asking for redraws it would not draw.
    if (auto const next_loading_frame = m_view->next_loading_frame()) {
        loop.wait_until(*next_loading_frame);
        // The wait stays set even when the frame is already due, and the redraw is requested as
        // well.
        if (*next_loading_frame <= now)
            request_redraw();
        return;
    }

    if (auto const* renderer = m_view->renderer()) {
        if (auto const next_frame = renderer->next_frame_time()) {
            if (*next_frame > now)
                loop.wait_until(*next_frame);
            else
                request_redraw();
            return;
        }
    }
    // Reached when no loading frame is pending and there is no renderer or it has no frame time
    // scheduled.
    auto const next_draw = m_view->next_draw();
    if (next_draw > now)
        loop.wait_until(next_draw);
    else
        request_redraw();
}

void App::show_window()
{
    if (m_window_shown || !m_window)
        return;
    m_window->set_visible(true);
    m_window_shown = true;
}

void App::exit_on(window::ActiveEventLoop& loop, std::string_view reason)
{
    platform::log::info(LOG_TARGET, "Exiting: {}", reason);
    loop.exit();
}

// The first position is recorded only while exit-on-input is on. Later moves are measured by
// straight-line distance from it: a move of (6, 8) is exactly 10 and keeps running, while (6, 9)
// is about 10.8 and ends the run.
void App::cursor_moved(window::ActiveEventLoop& loop, double x, double y)
{
    if (!m_exit_on_input)
        return;
    if (!m_first_cursor_position)
        m_first_cursor_position = std::pair { x, y };
    auto const [x0, y0] = *m_first_cursor_position;
    double const dx = x - x0;
    double const dy = y - y0;
    if (std::sqrt(dx * dx + dy * dy) > cursor_tolerance)
        exit_on(loop, "mouse moved");
}

void App::request_redraw()
{
    // Does nothing until resumed has stored a window.
    if (m_window)
        m_window->request_redraw();
}

}

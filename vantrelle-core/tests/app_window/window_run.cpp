#include "vantrelle-core/tests/app_window/window_run.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace vantrelle_core::app::testing {

namespace {

using namespace std::chrono_literals;

::Display* x(void* display) { return static_cast<::Display*>(display); }

// 2026-12-16 10:50:00 UTC.
timing::Clock::WallTime const ten_to_eleven { std::chrono::seconds { 1'797'422'400 - 70 * 60 } };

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
    Instant m_now = std::chrono::steady_clock::now();
};

}

uint32_t Grab::at(int x, int y) const
{
    if (x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height)
        return 0;
    return pixels[size_t(y) * width + size_t(x)];
}

TestDisplay::TestDisplay()
    : m_display(XOpenDisplay(nullptr))
{
}

TestDisplay::~TestDisplay()
{
    if (m_display)
        XCloseDisplay(x(m_display));
}

std::pair<uint32_t, uint32_t> TestDisplay::screen_size() const
{
    int const screen = DefaultScreen(x(m_display));
    return { uint32_t(DisplayWidth(x(m_display), screen)), uint32_t(DisplayHeight(x(m_display), screen)) };
}

platform::window::NativeWindowId TestDisplay::create_window(uint32_t width, uint32_t height)
{
    auto* display = x(m_display);
    ::Window const window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

void TestDisplay::destroy_window(platform::window::NativeWindowId window)
{
    XDestroyWindow(x(m_display), window);
    XSync(x(m_display), False);
}

Grab TestDisplay::grab(platform::window::NativeWindowId window)
{
    auto* display = x(m_display);
    XSync(display, False);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    Grab grab { .width = uint32_t(attributes.width), .height = uint32_t(attributes.height), .pixels = {} };
    grab.pixels.resize(size_t(grab.width) * grab.height);
    for (uint32_t y = 0; y < grab.height; ++y) {
        for (uint32_t column = 0; column < grab.width; ++column)
            grab.pixels[size_t(y) * grab.width + column] = uint32_t(XGetPixel(image, int(column), int(y))) & 0xffffff;
    }
    XDestroyImage(image);
    return grab;
}

void TestDisplay::press_key(platform::window::NativeWindowId window)
{
    auto* display = x(m_display);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    KeyCode const space = XKeysymToKeycode(display, XStringToKeysym("space"));
    XTestFakeKeyEvent(display, space, True, 0);
    XTestFakeKeyEvent(display, space, False, 0);
    XSync(display, False);
}

LocalTimeInUtc::LocalTimeInUtc()
{
    if (char const* zone = std::getenv("TZ"))
        m_previous = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
}

LocalTimeInUtc::~LocalTimeInUtc()
{
    if (m_previous)
        setenv("TZ", m_previous->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

struct Log::Shared {
    mutable std::mutex mutex;
    std::vector<std::string> messages;
};

Log::Log()
    : m_shared(std::make_shared<Shared>())
{
    auto shared = m_shared;
    (void)platform::log::install({ .filter = "info,platform::gpu=warn", .style = platform::log::Style::Never },
        platform::log::Capture { [shared](std::string_view line) {
            if (line.ends_with('\n'))
                line.remove_suffix(1);
            auto const close = line.find("] ");
            std::scoped_lock lock(shared->mutex);
            shared->messages.emplace_back(close == std::string_view::npos ? line : line.substr(close + 2));
        } });
}

Log::~Log()
{
    (void)platform::log::install({}, platform::log::Capture { [](std::string_view) { } });
}

std::vector<std::string> Log::messages() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->messages;
}

bool Log::contains(std::string_view message) const
{
    auto const all = messages();
    return std::ranges::find(all, message) != all.end();
}

bool Log::contains_prefix(std::string_view prefix) const
{
    auto const all = messages();
    return std::ranges::any_of(all, [&](std::string const& message) { return message.starts_with(prefix); });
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

AppRun::AppRun(App& app, std::chrono::seconds give_up_after)
    : m_app(app)
    , m_give_up(std::chrono::steady_clock::now() + give_up_after)
{
}

std::expected<void, std::string> AppRun::run()
{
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
        m_turn.frames_since_first = m_turn.frames_since_first.value_or(-1) + 1;
        m_turn.time_since_first = std::chrono::steady_clock::now() - *m_first_frame;
    }
    after_turn(m_turn);
    if (std::chrono::steady_clock::now() >= m_give_up) {
        m_gave_up = true;
        loop.exit();
    }
}

}

#include "platform/window/event_loop.hpp"

#include "platform/log/log.hpp"
#include "platform/window/termination.hpp"
#include "platform/x11/x_error_trap.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace platform::window {

using platform::x11::XErrorGuard;
using platform::x11::XErrorTrap;

namespace {

constexpr std::string_view log_target = "platform::window";

// SDL's video on X11, alive while the loop or any of its windows is. X errors of SDL's own
// calls are logged rather than ending the process for as long as it lives.
class Session {
public:
    static std::expected<std::shared_ptr<Session>, std::string> start()
    {
        // The guard comes first: SDL keeps the handler it finds as the one its safety net
        // hands every error to, and sets it back just before it closes its connections. Only
        // then do the errors of its last requests arrive, such as those of the wake-up it
        // sends to a preview that went with its parent; Xlib's default would end the process.
        auto guard = std::make_unique<XErrorGuard>();
        // The engine makes its surfaces on X11 handles.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        // Termination signals are the loop's TerminationWatch's: SDL's handlers would only be
        // heard once the loop looks at its events again.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL prefers DirectColor visuals (for gamma ramps); the frame buffer and the GPU
        // surface want the plain TrueColor kind. SDL reads this only from the environment.
        setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
        // SDL opens an input method, and Xlib's reads the locale's whole Compose table for it
        // (80 % of SDL's start). A clock takes no text: the table it reads is empty.
        setenv("XCOMPOSEFILE", "/dev/null", 1);
        // A preview must not keep the desktop's own screensaver away.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return std::unexpected(fmt::format("Cannot start the window system: {}", SDL_GetError()));
        // No text is typed into a clock: no input method either.
        SDL_StopTextInput();
        // Raw X events tell a typed key from one SDL makes up, and carry a parent's resize.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        return std::shared_ptr<Session>(new Session(std::move(guard)));
    }

    // The guard outlives SDL's video (a member goes after the destructor's body).
    ~Session() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

private:
    explicit Session(std::unique_ptr<XErrorGuard> guard)
        : m_guard(std::move(guard))
    {
    }

    std::unique_ptr<XErrorGuard> m_guard;
};

struct X11Handles {
    Display* display = nullptr;
    ::Window window = 0;
};

std::optional<X11Handles> x11_handles(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    return X11Handles { info.info.x11.display, info.info.x11.window };
}

std::expected<PhysicalSize, std::string> window_size(Display* display, ::Window window)
{
    XErrorTrap trap(display);
    XWindowAttributes attributes {};
    Status const status = XGetWindowAttributes(display, window, &attributes);
    if (auto error = trap.first_error())
        return std::unexpected(std::move(*error));
    if (!status)
        return std::unexpected(std::string { "the window's attributes cannot be read" });
    return PhysicalSize { static_cast<uint32_t>(std::max(attributes.width, 0)),
        static_cast<uint32_t>(std::max(attributes.height, 0)) };
}

class SdlWindow final : public Window {
public:
    SdlWindow(std::shared_ptr<Session> session, SDL_Window* window, X11Handles handles,
        std::optional<NativeWindowId> parent)
        : m_session(std::move(session))
        , m_window(window)
        , m_id(SDL_GetWindowID(window))
        , m_handles(handles)
        , m_parent(parent)
    {
    }

    ~SdlWindow() override
    {
        XErrorTrap trap(m_handles.display);
        // SDL hides a shown window before destroying it and waits for the server to report
        // it unmapped. A window that went with its parent is never reported again, so the
        // report SDL waits for is handed to it here.
        if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_SHOWN) && !exists()) {
            XEvent unmapped {};
            unmapped.xunmap.type = UnmapNotify;
            unmapped.xunmap.display = m_handles.display;
            unmapped.xunmap.event = m_handles.window;
            unmapped.xunmap.window = m_handles.window;
            XPutBackEvent(m_handles.display, &unmapped);
        }
        SDL_DestroyWindow(m_window);
    }

    WindowId id() const override { return m_id; }

    void set_visible(bool visible) override
    {
        if (m_destroyed)
            return;
        XErrorTrap trap(m_handles.display);
        if (m_parent) {
            // SDL would wait for the server to confirm, which never comes when the parent
            // has just gone; SDL learns of the change from the events instead.
            if (visible)
                XMapWindow(m_handles.display, m_handles.window);
            else
                XUnmapWindow(m_handles.display, m_handles.window);
        } else if (visible) {
            SDL_ShowWindow(m_window);
        } else {
            SDL_HideWindow(m_window);
        }
    }

    void set_borderless_fullscreen() override
    {
        if (m_destroyed || m_parent)
            return;
        // Without a window manager nothing answers the full-screen request: the window
        // covers its monitor by hand first (SDL ignores sizes once it is full screen), and a
        // window manager's answer agrees with that.
        int const display = std::max(SDL_GetWindowDisplayIndex(m_window), 0);
        SDL_Rect bounds {};
        if (SDL_GetDisplayBounds(display, &bounds) == 0) {
            SDL_SetWindowBordered(m_window, SDL_FALSE);
            SDL_SetWindowPosition(m_window, bounds.x, bounds.y);
            SDL_SetWindowSize(m_window, bounds.w, bounds.h);
        }
        SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }

    void request_redraw() override { m_redraw_requested = true; }

    void* x11_display() const override { return m_handles.display; }
    NativeWindowId x11_window() const override { return m_handles.window; }
    int x11_screen() const override { return DefaultScreen(m_handles.display); }

    PhysicalSize inner_size() const override
    {
        if (!m_destroyed) {
            if (auto size = window_size(m_handles.display, m_handles.window))
                return *size;
        }
        int width = 0;
        int height = 0;
        SDL_GetWindowSizeInPixels(m_window, &width, &height);
        return { static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)) };
    }

    // Follows the parent's new size.
    void parent_resized(int width, int height)
    {
        if (!m_destroyed && width > 0 && height > 0) {
            XErrorTrap trap(m_handles.display);
            SDL_SetWindowSize(m_window, width, height);
        }
    }

    bool exists() const { return window_size(m_handles.display, m_handles.window).has_value(); }

    bool take_redraw_request() { return std::exchange(m_redraw_requested, false); }
    // The content was exposed since the last redraw: the request that follows says so.
    void exposed()
    {
        m_exposed = true;
        m_redraw_requested = true;
    }
    bool take_exposed() { return std::exchange(m_exposed, false); }
    bool redraw_requested() const { return m_redraw_requested; }
    // True the first time only.
    bool mark_destroyed() { return !std::exchange(m_destroyed, true); }
    std::optional<NativeWindowId> parent() const { return m_parent; }
    ::Window x11_id() const { return m_handles.window; }

private:
    std::shared_ptr<Session> m_session;
    SDL_Window* m_window = nullptr;
    WindowId m_id = 0;
    X11Handles m_handles;
    std::optional<NativeWindowId> m_parent;
    bool m_redraw_requested = false;
    bool m_exposed = false;
    bool m_destroyed = false;
};

// Makes the window an X child of the parent at (0, 0), with the parent's size. SDL's
// window stays SDL's: it delivers the events, and X errors come back as a text.
std::expected<void, std::string> adopt_by_parent(SDL_Window* window, X11Handles handles, ::Window parent)
{
    auto const size = window_size(handles.display, parent);
    if (!size)
        return std::unexpected(size.error());
    XErrorTrap trap(handles.display);
    XReparentWindow(handles.display, handles.window, parent, 0, 0);
    // The parent's resizes and its end reach the loop as raw X events.
    XSelectInput(handles.display, parent, StructureNotifyMask);
    if (auto error = trap.first_error())
        return std::unexpected(std::move(*error));
    if (size->width > 0 && size->height > 0)
        SDL_SetWindowSize(window, static_cast<int>(size->width), static_cast<int>(size->height));
    return {};
}

// An X11 window id travels in 32 bits; Xlib would send only the low 32 bits of a larger
// one, which name some other window.
std::expected<::Window, std::string> x11_window_id(NativeWindowId id)
{
    if (id > std::numeric_limits<uint32_t>::max())
        return std::unexpected(std::string { "no X11 window id has more than 32 bits" });
    return static_cast<::Window>(id);
}

std::string describe_parent_failure(NativeWindowId parent, std::string_view why)
{
    return fmt::format("Window {} cannot be a parent: {}", parent, why);
}

}

struct EventLoop::State final : ActiveEventLoop {
    std::shared_ptr<Session> session;
    // Goes before the session: it asks SDL's queue to end the loop.
    std::unique_ptr<TerminationWatch> termination;
    std::vector<std::weak_ptr<SdlWindow>> windows;
    std::optional<Instant> wake_up;
    bool exit_requested = false;
    // Whether the raw X event just before the next key event was a key event: the keys SDL
    // makes up when focus arrives come without one.
    bool key_event_from_x = false;

    std::expected<std::shared_ptr<Window>, std::string> create_window(
        WindowAttributes const& attributes) override
    {
        std::optional<::Window> parent;
        if (attributes.parent) {
            auto const id = x11_window_id(*attributes.parent);
            if (!id)
                return std::unexpected(describe_parent_failure(*attributes.parent, id.error()));
            parent = *id;
        }
        int width = 800;
        int height = 600;
        if (attributes.inner_size) {
            std::visit(
                [&](auto const& size) {
                    width = std::max(1, static_cast<int>(std::lround(size.width)));
                    height = std::max(1, static_cast<int>(std::lround(size.height)));
                },
                *attributes.inner_size);
        }
        int x = SDL_WINDOWPOS_UNDEFINED;
        int y = SDL_WINDOWPOS_UNDEFINED;
        if (attributes.position) {
            x = attributes.position->x;
            y = attributes.position->y;
        }
        Uint32 flags = attributes.visible && !attributes.parent ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (!attributes.decorations || attributes.parent)
            flags |= SDL_WINDOW_BORDERLESS;
        if (!attributes.parent)
            flags |= SDL_WINDOW_RESIZABLE;

        SDL_Window* window = SDL_CreateWindow(attributes.title.c_str(), x, y, width, height, flags);
        if (!window)
            return std::unexpected(fmt::format("Cannot create a window: {}", SDL_GetError()));
        auto const handles = x11_handles(window);
        if (!handles) {
            SDL_DestroyWindow(window);
            return std::unexpected(std::string { "The window is not an X11 window" });
        }
        if (parent) {
            if (auto adopted = adopt_by_parent(window, *handles, *parent); !adopted) {
                XErrorTrap trap(handles->display);
                SDL_DestroyWindow(window);
                return std::unexpected(describe_parent_failure(*attributes.parent, adopted.error()));
            }
        }
        auto shell_window = std::make_shared<SdlWindow>(session, window, *handles, attributes.parent);
        if (attributes.parent && attributes.visible)
            shell_window->set_visible(true);
        windows.push_back(shell_window);
        return shell_window;
    }

    void wait_until(Instant instant) override { wake_up = instant; }
    void exit() override { exit_requested = true; }

    std::vector<std::shared_ptr<SdlWindow>> live_windows()
    {
        std::vector<std::shared_ptr<SdlWindow>> live;
        std::erase_if(windows, [&](auto const& weak) {
            auto window = weak.lock();
            if (!window)
                return true;
            live.push_back(std::move(window));
            return false;
        });
        return live;
    }

    std::shared_ptr<SdlWindow> find(WindowId id)
    {
        for (auto const& window : live_windows()) {
            if (window->id() == id)
                return window;
        }
        return nullptr;
    }

    bool redraw_pending()
    {
        auto const live = live_windows();
        return std::ranges::any_of(live, [](auto const& window) { return window->redraw_requested(); });
    }

    void sleep()
    {
        if (redraw_pending() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
            return;
        if (!wake_up) {
            SDL_WaitEvent(nullptr);
            return;
        }
        // SDL may come back before the time without an event (X traffic it keeps to itself):
        // sleep again rather than turn early.
        for (;;) {
            auto const remaining = *wake_up - std::chrono::steady_clock::now();
            if (remaining <= Instant::duration::zero())
                return;
            // Rounded up, so the loop does not wake just before the instant.
            auto const milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
            if (SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<int64_t>(milliseconds, 1'000'000)))
                == 1)
                return;
        }
    }

    void send(ApplicationHandler& handler, WindowId id, WindowEvent const& event)
    {
        if (!exit_requested)
            handler.window_event(*this, id, event);
    }

    void raw_x_event(ApplicationHandler& handler, XEvent const& event)
    {
        key_event_from_x = event.type == KeyPress || event.type == KeyRelease;
        if (event.type == ConfigureNotify) {
            for (auto const& window : live_windows()) {
                if (window->parent() && *window->parent() == event.xconfigure.window)
                    window->parent_resized(event.xconfigure.width, event.xconfigure.height);
            }
        } else if (event.type == DestroyNotify) {
            for (auto const& window : live_windows()) {
                bool const ours = window->x11_id() == event.xdestroywindow.window;
                bool const parents = window->parent() && *window->parent() == event.xdestroywindow.window;
                if ((ours || parents) && window->mark_destroyed())
                    send(handler, window->id(), Destroyed {});
            }
        }
    }

    void dispatch(ApplicationHandler& handler, SDL_Event const& event)
    {
        switch (event.type) {
        case SDL_SYSWMEVENT:
            if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11)
                raw_x_event(handler, event.syswm.msg->msg.x11.event);
            return;
        case SDL_WINDOWEVENT:
            window_event(handler, event.window);
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool const synthetic = !std::exchange(key_event_from_x, false);
            send(handler, event.key.windowID,
                KeyboardInput { .key = event.key.keysym.sym,
                    .pressed = event.type == SDL_KEYDOWN,
                    .synthetic = synthetic });
            return;
        }
        case SDL_MOUSEMOTION:
            send(handler, event.motion.windowID,
                CursorMoved { .x = double(event.motion.x), .y = double(event.motion.y) });
            return;
        case SDL_MOUSEWHEEL:
            send(handler, event.wheel.windowID,
                MouseWheel { .delta_x = event.wheel.preciseX, .delta_y = event.wheel.preciseY });
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            send(handler, event.button.windowID,
                MouseInput { .button = event.button.button, .pressed = event.type == SDL_MOUSEBUTTONDOWN });
            return;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
            send(handler, event.tfinger.windowID,
                Touch { .finger = static_cast<uint64_t>(event.tfinger.fingerId),
                    .x = event.tfinger.x,
                    .y = event.tfinger.y });
            return;
        case SDL_QUIT:
            // An interrupt or a termination signal, from the TerminationWatch: as if every
            // window were closed.
            for (auto const& window : live_windows())
                send(handler, window->id(), CloseRequested {});
            return;
        default:
            return;
        }
    }

    void window_event(ApplicationHandler& handler, SDL_WindowEvent const& event)
    {
        auto const window = find(event.windowID);
        if (!window)
            return;
        switch (event.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            auto const size = window->inner_size();
            send(handler, window->id(), Resized { .width = size.width, .height = size.height });
            return;
        }
        case SDL_WINDOWEVENT_CLOSE:
            send(handler, window->id(), CloseRequested {});
            return;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            window->exposed();
            return;
        default:
            return;
        }
    }

    std::expected<void, std::string> run(ApplicationHandler& handler)
    {
        exit_requested = false;
        handler.resumed(*this);
        while (!exit_requested) {
            handler.about_to_wait(*this);
            if (exit_requested)
                break;
            sleep();
            SDL_Event event;
            while (!exit_requested && SDL_PollEvent(&event))
                dispatch(handler, event);
            for (auto const& window : live_windows()) {
                if (!exit_requested && window->take_redraw_request())
                    handler.window_event(
                        *this, window->id(), RedrawRequested { .exposed = window->take_exposed() });
            }
        }
        return {};
    }
};

std::expected<EventLoop, std::string> EventLoop::create()
{
    // Started first, so that SDL's threads and every later one hold the signals back too. A
    // signal before SDL's queue is there finds no queue, and the watch's deadline ends the process.
    auto termination = TerminationWatch::start([] {
        SDL_Event quit {};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    // Without the watch, a termination signal ends the process at once.
    if (!termination)
        platform::log::warn(log_target, "{}", termination.error());
    auto session = Session::start();
    if (!session)
        return std::unexpected(std::move(session.error()));
    auto state = std::make_unique<State>();
    state->session = std::move(*session);
    if (termination)
        state->termination = std::move(*termination);
    return EventLoop(std::move(state));
}

EventLoop::EventLoop(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

EventLoop::EventLoop(EventLoop&&) noexcept = default;
EventLoop& EventLoop::operator=(EventLoop&&) noexcept = default;
EventLoop::~EventLoop() = default;

std::expected<void, std::string> EventLoop::run(ApplicationHandler& handler) { return m_state->run(handler); }

std::expected<PhysicalSize, std::string> foreign_window_size(NativeWindowId window)
{
    auto const id = x11_window_id(window);
    if (!id)
        return std::unexpected(fmt::format("Window {} cannot be read: {}", window, id.error()));
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(std::string { "There is no X display" });
    std::expected<PhysicalSize, std::string> size = window_size(display, *id);
    XCloseDisplay(display);
    if (!size)
        return std::unexpected(fmt::format("Window {} cannot be read: {}", window, size.error()));
    return size;
}

}

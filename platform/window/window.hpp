#pragma once
// The window and event-loop shell an application runs in. The loop calls three handlers on
// the main thread until one of them asks it to exit; the handlers create windows, set the
// next wake-up and ask for redraws through the active loop and the windows it made.
// The real shell is SDL2 on X11 (event_loop.hpp); tests drive a fake one (fake.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace platform::window {

using Instant = std::chrono::steady_clock::time_point;

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(PhysicalSize const&) const = default;
};
using Size = std::variant<LogicalSize, PhysicalSize>;

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(PhysicalPosition const&) const = default;
};

// An X11 window id; foreign windows (a preview's parent) are named by it. Wide enough for any
// handle a caller is given: one past the 32 bits of X11 ids names no window.
using NativeWindowId = uint64_t;

struct WindowAttributes {
    std::string title;
    std::optional<Size> inner_size; // the shell's default when absent
    std::optional<PhysicalPosition> position;
    bool visible = true;
    bool decorations = true;
    // Makes the window a child of this foreign window, which it then follows in size.
    std::optional<NativeWindowId> parent;
};

// The shell's name of one of its windows, as events carry it.
using WindowId = uint32_t;

// Events of a window. The shell sends no others.
struct Resized {
    uint32_t width = 0; // physical pixels
    uint32_t height = 0;
};
struct CloseRequested { };
struct Destroyed { };
struct KeyboardInput {
    int32_t key = 0; // the shell's key code
    bool pressed = true;
    // Made up by the system rather than typed, such as keys already held when focus arrives.
    bool synthetic = false;
};
struct CursorMoved {
    double x = 0; // physical pixels
    double y = 0;
};
struct MouseWheel {
    double delta_x = 0;
    double delta_y = 0;
};
struct MouseInput {
    uint8_t button = 0;
    bool pressed = true;
};
struct Touch {
    uint64_t finger = 0;
    double x = 0; // 0 to 1 across the window
    double y = 0;
};
struct RedrawRequested {
    // The window was shown or uncovered: what was drawn into it before (a frame presented
    // before it was mapped, say) is gone and must be drawn again.
    bool exposed = false;
};
using WindowEvent = std::variant<Resized, CloseRequested, Destroyed, KeyboardInput, CursorMoved, MouseWheel,
    MouseInput, Touch, RedrawRequested>;

class Window {
public:
    virtual ~Window() = default;

    virtual WindowId id() const = 0;
    virtual void set_visible(bool visible) = 0;
    // Borderless full screen on the monitor the window is on.
    virtual void set_borderless_fullscreen() = 0;
    // A RedrawRequested event follows in the next turn of the loop.
    virtual void request_redraw() = 0;

    // The native handles a GPU surface or a frame buffer is made on.
    virtual void* x11_display() const = 0; // Display*
    virtual NativeWindowId x11_window() const = 0;
    virtual int x11_screen() const = 0;
    // The client area in physical pixels, as the window system reports it now.
    virtual PhysicalSize inner_size() const = 0;
};

// The loop as handlers see it while it runs.
class ActiveEventLoop {
public:
    virtual ~ActiveEventLoop() = default;

    // Fails with a text (a parent that names no window, no window system).
    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
        WindowAttributes const& attributes) = 0;
    // Sleep no longer than this after the current turn (until an event comes). Stays set
    // for later turns until replaced.
    virtual void wait_until(Instant instant) = 0;
    // Ends the loop after the current turn.
    virtual void exit() = 0;
};

class ApplicationHandler {
public:
    virtual ~ApplicationHandler() = default;

    // When the loop starts (and whenever the system resumes the application).
    virtual void resumed(ActiveEventLoop& loop) = 0;
    virtual void window_event(ActiveEventLoop& loop, WindowId window, WindowEvent const& event) = 0;
    // After the events of each turn, before the loop sleeps.
    virtual void about_to_wait(ActiveEventLoop& loop) = 0;
};

}

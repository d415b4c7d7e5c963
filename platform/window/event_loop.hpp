#pragma once
// The real shell: SDL2's event loop and windows on X11. A preview window is an X11 child of
// a foreign window, placed at (0, 0) with the parent's size and following it. X errors of a
// call on a window that does not exist come back as failing calls, never as an exit.
#include "platform/window/window.hpp"

#include <expected>
#include <memory>
#include <string>

namespace platform::window {

class EventLoop {
public:
    // Starts SDL's video on X11; fails with SDL's reason.
    static std::expected<EventLoop, std::string> create();

    EventLoop(EventLoop&&) noexcept;
    EventLoop& operator=(EventLoop&&) noexcept;
    ~EventLoop();

    // Calls the handler until it asks to exit. The loop keeps no window alive: a window lives
    // as long as the handler holds it.
    std::expected<void, std::string> run(ApplicationHandler& handler);

    struct State;

private:
    explicit EventLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The client area of a foreign window, read on a connection of its own: a text when the id
// names no window or there is no X server.
std::expected<PhysicalSize, std::string> foreign_window_size(NativeWindowId window);

}

/*
 * A fake event loop for tests that keeps every window it creates, in creation order. The loop
 * hands events to a handler the way a real loop would. Each turn delivers RedrawRequested to every
 * window that asked for it, clears those requests, then calls about_to_wait.
 */
#include "platform/window/fake.hpp"

#include <cmath>

namespace platform::window {

FakeWindow::FakeWindow(WindowId id, WindowAttributes attributes, PhysicalSize size)
    : m_id(id)
    , m_attributes(std::move(attributes))
    , m_size(size)
    , m_visible(m_attributes.visible)
{
}

PhysicalSize FakeEventLoop::size_of(WindowAttributes const& attributes)
{
    // With no inner size the window is 800 by 600.
    if (!attributes.inner_size)
        return { 800, 600 };
    if (auto const* physical = std::get_if<PhysicalSize>(&*attributes.inner_size))
        return *physical;
    auto const& logical = std::get<LogicalSize>(*attributes.inner_size);
    // Logical sizes are rounded to the nearest pixel with no scale factor, so 640.5 by 480.4
    // becomes 641 by 480.
    return { static_cast<uint32_t>(std::lround(logical.width)),
        static_cast<uint32_t>(std::lround(logical.height)) };
}

std::expected<std::shared_ptr<Window>, std::string> FakeEventLoop::create_window(
    WindowAttributes const& attributes)
{
    if (m_failure)
        return std::unexpected(*m_failure);
    auto window = std::make_shared<FakeWindow>(
        static_cast<WindowId>(m_windows.size() + 1), attributes, size_of(attributes));
    m_windows.push_back(window);
    return window;
}

void FakeEventLoop::send(ApplicationHandler& handler, WindowEvent const& event)
{
    // The event is addressed to the last window created, or to id 0 when there is none.
    handler.window_event(*this, window() ? window()->id() : 0, event);
}

void FakeEventLoop::turn(ApplicationHandler& handler)
{
    for (auto const& window : m_windows) {
        if (window->take_redraw_request())
            handler.window_event(*this, window->id(), RedrawRequested {});
    }
    handler.about_to_wait(*this);
}

bool FakeEventLoop::redraw_pending() const
{
    for (auto const& window : m_windows) {
        if (window->redraw_requested())
            return true;
    }
    return false;
}

}

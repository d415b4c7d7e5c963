#pragma once
// A shell without a window system, for tests of what handlers do: windows that record what
// was asked of them, and a loop that records its wake-ups and runs turns on request.
#include "platform/window/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::window {

class FakeWindow final : public Window {
public:
    FakeWindow(WindowId id, WindowAttributes attributes, PhysicalSize size);

    WindowId id() const override { return m_id; }
    void set_visible(bool visible) override { m_visible = visible; }
    void set_borderless_fullscreen() override { m_fullscreen = true; }
    void request_redraw() override { m_redraw_requested = true; }
    void* x11_display() const override { return nullptr; }
    NativeWindowId x11_window() const override { return 0; }
    int x11_screen() const override { return 0; }
    PhysicalSize inner_size() const override { return m_size; }

    WindowAttributes const& attributes() const { return m_attributes; }
    bool visible() const { return m_visible; }
    bool fullscreen() const { return m_fullscreen; }
    bool redraw_requested() const { return m_redraw_requested; }
    // Clears the request, as the loop does when it sends RedrawRequested.
    bool take_redraw_request() { return std::exchange(m_redraw_requested, false); }
    void set_inner_size(PhysicalSize size) { m_size = size; }

private:
    WindowId m_id = 0;
    WindowAttributes m_attributes;
    PhysicalSize m_size;
    bool m_visible = false;
    bool m_fullscreen = false;
    bool m_redraw_requested = false;
};

class FakeEventLoop final : public ActiveEventLoop {
public:
    std::expected<std::shared_ptr<Window>, std::string> create_window(
        WindowAttributes const& attributes) override;
    void wait_until(Instant instant) override { m_wake_up = instant; }
    void exit() override { m_exit_requested = true; }

    // A window of this size; logical sizes count as physical.
    static PhysicalSize size_of(WindowAttributes const& attributes);

    // Makes create_window fail with this text.
    void fail_window_creation(std::string why) { m_failure = std::move(why); }

    // Sends the event to the handler as the loop would.
    void send(ApplicationHandler& handler, WindowEvent const& event);
    // One turn: RedrawRequested to every window that asked for it, then about_to_wait.
    void turn(ApplicationHandler& handler);

    std::vector<std::shared_ptr<FakeWindow>> const& windows() const { return m_windows; }
    FakeWindow* window() const { return m_windows.empty() ? nullptr : m_windows.back().get(); }
    std::optional<Instant> wake_up() const { return m_wake_up; }
    void clear_wake_up() { m_wake_up.reset(); }
    bool exit_requested() const { return m_exit_requested; }
    bool redraw_pending() const;

private:
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    std::optional<std::string> m_failure;
    std::optional<Instant> m_wake_up;
    bool m_exit_requested = false;
};

}

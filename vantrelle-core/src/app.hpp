#pragma once
// The engine's application: what the window and event-loop shell drives. The host builds it
// from a face, gives it the final settings, its window mode and flags, and runs the shell's
// loop with it; the first resume creates the window and the View, window events resize,
// close, end on input and redraw, and each turn ends by choosing the next wake-up.
#include "platform/window/window.hpp"
#include "vantrelle-core/src/settings/settings.hpp"
#include "vantrelle-core/src/timing/clock.hpp"
#include "vantrelle-core/src/view.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantrelle_core::app {

inline constexpr std::string_view LOG_TARGET = "vantrelle_core::app";

struct WindowMode {
    // A window of the App's own.
    struct TopLevel { };
    // A child of a foreign window, sized to it (physical pixels, each at least 1).
    struct Preview {
        platform::window::NativeWindowId parent = 0;
        uint32_t width = 1;
        uint32_t height = 1;
    };
    using Value = std::variant<TopLevel, Preview>;

    Value value = TopLevel {};
};

class App final : public platform::window::ApplicationHandler {
public:
    // The view's renderers and the clock; tests put fakes in.
    using Options = view::ViewOptions;

    // Never fails.
    static App from_svg(std::string svg, uint64_t update_interval_ms, Options options = {});
    // Fails with "Unsupported file format: {}. Supported: .svg, .swf, .json"; the file is
    // read later, when the view is made.
    static std::expected<App, std::string> from_file(
        std::string_view path, uint64_t update_interval_ms, Options options = {});

    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;

    void set_settings(settings::SettingsMap settings) { m_settings = std::move(settings); }
    void set_mode(WindowMode mode) { m_mode = mode; }
    void set_fullscreen(bool fullscreen) { m_fullscreen = fullscreen; }
    void set_exit_on_input(bool exit_on_input) { m_exit_on_input = exit_on_input; }

    void resumed(platform::window::ActiveEventLoop& loop) override;
    void window_event(platform::window::ActiveEventLoop& loop, platform::window::WindowId window,
        platform::window::WindowEvent const& event) override;
    void about_to_wait(platform::window::ActiveEventLoop& loop) override;
    // Makes the window visible once.
    void show_window();

    WindowMode const& mode() const { return m_mode; }
    bool fullscreen() const { return m_fullscreen; }
    bool exit_on_input() const { return m_exit_on_input; }
    settings::SettingsMap const& settings() const { return m_settings; }
    view::ClockFace const& face() const { return m_face; }
    uint64_t update_interval_ms() const { return m_update_interval_ms; }
    timing::Clock::Instant started() const { return m_started; }
    std::optional<std::pair<double, double>> first_cursor_position() const { return m_first_cursor_position; }
    view::View const* view() const { return m_view ? &*m_view : nullptr; }
    platform::window::Window const* window() const { return m_window.get(); }
    bool window_shown() const { return m_window_shown; }
    // The shell could not make the window: the run ended without one, as a failure.
    bool window_creation_failed() const { return m_window_creation_failed; }

private:
    App(view::ClockFace face, uint64_t update_interval_ms, Options options);

    void exit_on(platform::window::ActiveEventLoop& loop, std::string_view reason);
    void cursor_moved(platform::window::ActiveEventLoop& loop, double x, double y);
    void request_redraw();

    WindowMode m_mode;
    std::optional<std::pair<double, double>> m_first_cursor_position;
    view::ClockFace m_face;
    std::optional<view::View> m_view;
    Options m_options;
    timing::Clock::Instant m_started {};
    std::shared_ptr<platform::window::Window> m_window;
    uint64_t m_update_interval_ms = 1000;
    settings::SettingsMap m_settings;
    bool m_fullscreen = false;
    bool m_exit_on_input = false;
    bool m_window_shown = false;
    bool m_window_creation_failed = false;
};

}

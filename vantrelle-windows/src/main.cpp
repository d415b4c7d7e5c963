// The program's entry: sets up logging, reads the command line and runs one mode: the
// screensaver (the built-in face full screen until input), the preview inside a foreign
// window, or a face file full screen; for the settings dialog it runs orvex-settings.
#include "platform/cursor/cursor.hpp"
#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/process/replace.hpp"
#include "platform/registry/registry.hpp"
#include "platform/window/event_loop.hpp"
#include "vantrelle-core/src/app.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"
#include "vantrelle-windows/src/command_line.hpp"
#include "vantrelle-windows/src/settings_store.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrelle_windows {

namespace {

using platform::window::EventLoop;
using vantrelle_core::app::App;
using vantrelle_core::app::WindowMode;

constexpr std::string_view log_target = "vantrelle_windows";
constexpr std::uint64_t update_interval_ms = 1000;
constexpr std::string_view settings_program_name = "orvex-settings";


// Success gives the process's exit code; an error is main's, written as "Error: {}".
using Outcome = std::expected<int, std::string>;

std::span<std::string const> after_program(std::span<std::string const> arguments)
{
    return arguments.subspan(1);
}

void apply_settings(App& app, std::span<std::string const> arguments)
{
    auto const store = platform::registry::current_user_store();
    app.set_settings(settings_for_run(*store, settings_key_name, BUILTIN_FACE_OPTIONS, after_program(arguments)));
}

// Runs the loop with the App until it asks to exit; the loop goes before the App. A window
// that could not be made fails the run (the App has logged why); every other end is a success.
Outcome run_loop(std::optional<EventLoop>& loop, App& app)
{
    auto const ran = loop->run(app);
    loop.reset();
    if (!ran)
        return std::unexpected(ran.error());
    return app.window_creation_failed() ? 1 : 0;
}

// Full screen, ended by input, the cursor hidden over the window. Hiding it is a nicety:
// a display that cannot hide it still shows the clock.
Outcome run_full_screen(std::optional<EventLoop>& loop, App& app)
{
    auto const hidden = platform::cursor::hide();
    app.set_fullscreen(true);
    app.set_exit_on_input(true);
    return run_loop(loop, app);
}

std::expected<std::optional<EventLoop>, std::string> create_loop()
{
    auto loop = EventLoop::create();
    if (!loop)
        return std::unexpected(loop.error());
    return std::optional<EventLoop>(std::move(*loop));
}

Outcome run_screensaver(std::span<std::string const> arguments)
{
    auto loop = create_loop();
    if (!loop)
        return std::unexpected(loop.error());
    auto app = App::from_svg(std::string(EMBEDDED_FACE_SVG), update_interval_ms);
    apply_settings(app, arguments);
    return run_full_screen(*loop, app);
}

Outcome run_face_file(std::span<std::string const> arguments)
{
    auto loop = create_loop();
    if (!loop)
        return std::unexpected(loop.error());
    auto app = App::from_file(arguments[1], update_interval_ms);
    if (!app)
        return std::unexpected(app.error());
    apply_settings(*app, arguments);
    return run_full_screen(*loop, *app);
}

// The preview's window: the parent's client area, or none when the handle is unusable.
std::optional<WindowMode::Preview> preview_window(std::string_view handle_text)
{
    auto const handle = parse_window_handle(handle_text);
    if (!handle)
        return std::nullopt;
    auto const size = platform::window::foreign_window_size(*handle);
    if (!size)
        return std::nullopt;
    auto const [width, height] = preview_size(ClientRect {
        .right = static_cast<std::int32_t>(size->width), .bottom = static_cast<std::int32_t>(size->height) });
    return WindowMode::Preview { .parent = *handle, .width = width, .height = height };
}

Outcome run_preview(std::span<std::string const> arguments)
{
    if (arguments.size() == 2) {
        platform::log::error(log_target, "Preview mode requires window handle");
        return 1;
    }
    auto loop = create_loop();
    if (!loop)
        return std::unexpected(loop.error());
    auto app = App::from_svg(std::string(EMBEDDED_FACE_SVG), update_interval_ms);
    apply_settings(app, arguments);
    if (auto const preview = preview_window(arguments[2]))
        app.set_mode(WindowMode { .value = *preview });
    else
        platform::log::error(log_target, "Invalid preview window handle: {}", arguments[2]);
    return run_loop(*loop, app);
}

// The settings dialog is a program of its own beside this one, so that the clock's modes load
// no dialog toolkit. Run in this process's place, it ends the mode; one that cannot be run is
// told, and the mode ends with exit code 0 as the dialog's does.
Outcome run_settings_program(std::span<std::string const> arguments)
{
    auto const program = platform::process::program_beside_self(settings_program_name);
    std::string const why = program ? platform::process::replace_self_with(*program, arguments) : program.error();
    platform::log::error(log_target, "Cannot show settings dialog: {}", why);
    return 0;
}

Outcome run(std::span<std::string const> arguments)
{
    switch (choose_mode(arguments)) {
    case Mode::Screensaver:
        return run_screensaver(arguments);
    case Mode::SettingsDialog:
        return run_settings_program(arguments);
    case Mode::Preview:
        return run_preview(arguments);
    case Mode::FaceFile:
        return run_face_file(arguments);
    }
    return run_screensaver(arguments);
}

}

}

int main(int argc, char** argv)
{
    // Standard error already reaches the terminal that started the program: there is no
    // console to attach to.
    if (auto const installed = platform::log::install_from_environment(); !installed)
        std::fprintf(stderr, "%s\n", installed.error().c_str());
    std::vector<std::string> const arguments(argv, argv + argc);
    auto const outcome = vantrelle_windows::run(arguments);
    if (!outcome) {
        fmt::print(stderr, "Error: {}\n", outcome.error());
        return 1;
    }
    return *outcome;
}

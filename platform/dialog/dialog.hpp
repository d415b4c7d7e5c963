#pragma once
// Native dialog controls: one dialog window at a time with labels, text inputs, buttons,
// check boxes and drop-down lists at fixed places, a modal error message, the system's colour
// chooser and the dialog's own event loop. Positions and sizes are logical pixels at 96 DPI;
// a back end scales them by the screen's DPI.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::dialog {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend constexpr bool operator==(Rect, Rect) = default;
};

// A control of the open dialog, numbered from 1 in the order they were made.
using ControlId = std::uint32_t;

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend constexpr bool operator==(Colour, Colour) = default;
};

// What the colour chooser keeps from one use to the next within a dialog: the colour it
// opens on (the one last chosen) and the user's own colours, empty slots as nullopt.
struct ColourChooserState {
    Colour current;
    std::array<std::optional<Colour>, 16> custom {};
};

enum class EventKind {
    Accept, // Enter outside a push button: the dialog's OK
    Cancel, // Esc: the dialog's Cancel
    Close, // the window's close button
    Clicked, // a push button, by the mouse, Space or Enter on it
};

struct Event {
    EventKind kind = EventKind::Accept;
    ControlId control = 0; // the button clicked; 0 for the other kinds

    friend constexpr bool operator==(Event, Event) = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The dialog window, titled, of that client size, centred on the screen; not shown
    // until `run`. A back end holds one window; a second call fails.
    virtual std::expected<void, std::string> create_window(std::string_view title, int width, int height) = 0;
    // Keeps the window's top-left corner.
    virtual void set_client_size(int width, int height) = 0;

    virtual std::expected<ControlId, std::string> add_label(std::string_view text, Rect rect) = 0;
    virtual std::expected<ControlId, std::string> add_text_input(std::string_view text, Rect rect) = 0;
    virtual std::expected<ControlId, std::string> add_button(std::string_view caption, Rect rect) = 0;
    virtual std::expected<ControlId, std::string> add_check_box(
        std::string_view caption, bool checked, Rect rect) = 0;
    virtual std::expected<ControlId, std::string> add_drop_down(
        std::span<std::string_view const> items, std::optional<std::size_t> selected, Rect rect) = 0;

    // A label's or a text input's current text.
    virtual std::string text(ControlId control) const = 0;
    virtual void set_text(ControlId control, std::string_view text) = 0;
    virtual bool checked(ControlId control) const = 0;
    virtual std::optional<std::size_t> selection(ControlId control) const = 0;
    virtual void focus(ControlId control) = 0;

    // A modal message over the dialog with an error icon and an OK button; returns when the
    // user closed it.
    virtual void show_error(std::string_view title, std::string_view text) = 0;
    // The system colour chooser, modal, opened on `state.current`. True when the user chose
    // a colour, which is then in `state.current`; false and nothing changed when cancelled.
    virtual bool choose_colour(ColourChooserState& state) = 0;

    // Shows the window and delivers its events to `handler` until `quit` is called (from
    // the handler). The window stays open after it returns, until the back end goes.
    virtual std::expected<void, std::string> run(std::function<void(Event)> const& handler) = 0;
    virtual void quit() = 0;
};

}

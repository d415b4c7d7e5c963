/*
 * Implements the dialog back end on GTK 3, plus test helpers that drive a shown dialog.
 * open_gtk_backend routes GLib's log into the program's log, initialises GTK and builds a
 * GtkBackend. Its create_window loads a style sheet, makes a fixed-layout window and centres it,
 * and each add call places a widget at scaled coordinates, numbered by its slot in m_controls. run
 * spins a GLib main loop, and key, close and click signals reach the caller's handler through
 * deliver only while that loop runs. The testing functions poll every 20 ms until their target is
 * mapped, then act on it.
 */
#include "platform/dialog/gtk.hpp"

#include "platform/log/log.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::dialog {

namespace {

// The window's widget name, which the style sheet's id selectors repeat. The two must stay the
// same text, or the style no longer applies.
constexpr char const* window_name = "orvex-settings";
constexpr std::string_view log_target = "platform::dialog";

// GTK 3's own standard palette, which the chooser drops as soon as a caller adds any
// palette: nine columns of five shades (blue, green, yellow, orange, red, purple, brown,
// light, dark), lightest first.
constexpr int standard_shades = 5;
constexpr std::array<Colour, 45> standard_palette { {
    { 0x99, 0xc1, 0xf1 },
    { 0x62, 0xa0, 0xea },
    { 0x35, 0x84, 0xe4 },
    { 0x1c, 0x71, 0xd8 },
    { 0x1a, 0x5f, 0xb4 },
    { 0x8f, 0xf0, 0xa4 },
    { 0x57, 0xe3, 0x89 },
    { 0x33, 0xd1, 0x7a },
    { 0x2e, 0xc2, 0x7e },
    { 0x26, 0xa2, 0x69 },
    { 0xf9, 0xf0, 0x6b },
    { 0xf8, 0xe4, 0x5c },
    { 0xf6, 0xd3, 0x2d },
    { 0xf5, 0xc2, 0x11 },
    { 0xe5, 0xa5, 0x0a },
    { 0xff, 0xbe, 0x6f },
    { 0xff, 0xa3, 0x48 },
    { 0xff, 0x78, 0x00 },
    { 0xe6, 0x61, 0x00 },
    { 0xc6, 0x46, 0x00 },
    { 0xf6, 0x61, 0x51 },
    { 0xed, 0x33, 0x3b },
    { 0xe0, 0x1b, 0x24 },
    { 0xc0, 0x1c, 0x28 },
    { 0xa5, 0x1d, 0x2d },
    { 0xdc, 0x8a, 0xdd },
    { 0xc0, 0x61, 0xcb },
    { 0x91, 0x41, 0xac },
    { 0x81, 0x3d, 0x9c },
    { 0x61, 0x35, 0x83 },
    { 0xcd, 0xab, 0x8f },
    { 0xb5, 0x83, 0x5a },
    { 0x98, 0x6a, 0x44 },
    { 0x86, 0x5e, 0x3c },
    { 0x63, 0x45, 0x2c },
    { 0xff, 0xff, 0xff },
    { 0xf6, 0xf5, 0xf4 },
    { 0xde, 0xdd, 0xda },
    { 0xc0, 0xbf, 0xbc },
    { 0x9a, 0x99, 0x96 },
    { 0x77, 0x76, 0x7b },
    { 0x5e, 0x5c, 0x64 },
    { 0x3d, 0x38, 0x46 },
    { 0x24, 0x1f, 0x31 },
    { 0x00, 0x00, 0x00 },
} };

struct LevelOfGlib {
    GLogLevelFlags glib;
    log::Level ours;
};

// The most severe bit of a GLib level decides; GLib's errors and criticals are errors here.
constexpr std::array<LevelOfGlib, 6> glib_levels { {
    { G_LOG_LEVEL_ERROR, log::Level::Error },
    { G_LOG_LEVEL_CRITICAL, log::Level::Error },
    { G_LOG_LEVEL_WARNING, log::Level::Warn },
    { G_LOG_LEVEL_MESSAGE, log::Level::Info },
    { G_LOG_LEVEL_INFO, log::Level::Info },
    { G_LOG_LEVEL_DEBUG, log::Level::Debug },
} };

// Walks glib_levels in order and takes the first entry whose bit is set, so a message flagged both
// critical and warning counts as an error. Flags that carry none of these bits fall back to Warn.
log::Level level_of(GLogLevelFlags level)
{
    for (auto const [glib, ours] : glib_levels) {
        if ((level & glib) != 0)
            return ours;
    }
    return log::Level::Warn;
}

// A GLib log field carries a length of -1 for nul-terminated text, so a negative length reads up
// to the nul. A null value gives an empty view.
std::string_view field_text(GLogField const& field)
{
    if (field.value == nullptr)
        return {};
    auto const* text = static_cast<char const*>(field.value);
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

// GLib, GTK and the libraries below them (dconf, GIO) report through GLib's log; their
// lines join ours, as "domain: message", instead of going raw to standard error.
GLogWriterOutput write_to_our_log(GLogLevelFlags level, GLogField const* fields, gsize count, gpointer)
{
    // Only the MESSAGE and GLIB_DOMAIN fields are used. Without a domain the message is written
    // alone, with no prefix.
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view const key = fields[i].key;
        if (key == "MESSAGE")
            message = field_text(fields[i]);
        else if (key == "GLIB_DOMAIN")
            domain = field_text(fields[i]);
    }
    auto const ours = level_of(level);
    if (log::enabled(ours, log_target))
        log::write(
            ours, log_target, domain.empty() ? std::string(message) : fmt::format("{}: {}", domain, message));
    // Reported as handled even when our level is disabled, so GLib does not write the line itself.
    return G_LOG_WRITER_HANDLED;
}

// GLib takes one writer per process and aborts on a second, so the first back end installs it.
void route_glib_log()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(&write_to_our_log, nullptr, nullptr); });
}

// "Segoe UI" where the system has it, else the system's sans-serif; 9 points is a character
// height of 12 pixels at 96 DPI and grows with the screen's DPI. Controls drop the theme's
// padding so that they fit the fixed layout's 23-pixel rows.
constexpr char const* style_sheet = R"(
#orvex-settings, #orvex-settings * { font-family: "Segoe UI", sans-serif; font-size: 9pt; }
#orvex-settings entry, #orvex-settings button, #orvex-settings combobox button {
  min-height: 0; min-width: 0; padding: 0 4px;
}
#orvex-settings checkbutton { padding-top: 0; padding-bottom: 0; }
)";

// Owns one toplevel window, its GtkFixed container and the CSS provider. Controls are widget
// pointers in m_controls, where id n is entry n-1. Every logical size or position passes through
// scaled before it reaches GTK.
class GtkBackend final : public Backend {
public:
    // gdk_screen_get_resolution gives a non-positive value when no resolution is set, and then the
    // scale stays 1. At 144 DPI the scale is 1.5, so a 23-pixel row becomes lround(34.5) = 35
    // pixels.
    GtkBackend()
    {
        double const dpi = gdk_screen_get_resolution(gdk_screen_get_default());
        m_scale = dpi > 0 ? dpi / 96.0 : 1.0;
    }

    // Destroying the toplevel also destroys its child widgets, which m_controls only points to.
    // The provider is taken off the screen before its reference is dropped.
    ~GtkBackend() override
    {
        if (m_window != nullptr)
            gtk_widget_destroy(m_window);
        if (m_style != nullptr) {
            gtk_style_context_remove_provider_for_screen(
                gdk_screen_get_default(), GTK_STYLE_PROVIDER(m_style));
            g_object_unref(m_style);
        }
        // Let the window go from the screen before the caller goes on.
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }

    std::expected<void, std::string> create_window(std::string_view title, int width, int height) override
    {
        if (m_window != nullptr)
            return std::unexpected("The settings dialog already has a window");
        m_style = gtk_css_provider_new();
        GError* error = nullptr;
        // On a parse error the GError's message becomes the failure text and the GError is freed.
        // No window is made in that case.
        if (!gtk_css_provider_load_from_data(m_style, style_sheet, -1, &error)) {
            std::string message = error ? error->message : "unknown error";
            if (error)
                g_error_free(error);
            return std::unexpected(fmt::format("Cannot load the dialog's style: {}", message));
        }
        // Application priority lets these rules override the theme's own font and padding.
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(m_style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(m_window, window_name);
        gtk_window_set_title(GTK_WINDOW(m_window), std::string(title).c_str());
        // The user cannot resize the window, since the layout is fixed. The dialog hint asks the
        // window manager to treat the window as a dialog.
        gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_DIALOG);
        // GtkFixed places children at absolute positions, which matches the Rect coordinates the
        // dialog layer passes.
        m_fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
        // set_client_size needs m_fixed, so it must come after the container exists. centre takes
        // the same logical size.
        set_client_size(width, height);
        centre(width, height);

        // The back end is the user data that on_key and on_delete cast back.
        g_signal_connect(m_window, "key-press-event", G_CALLBACK(&GtkBackend::on_key), this);
        g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
        return {};
    }

    // Before create_window there is no container, and the call does nothing. At scale 1.25, a size
    // of 400 by 300 becomes 500 by 375 for both the container's request and the window.
    void set_client_size(int width, int height) override
    {
        if (m_fixed == nullptr)
            return;
        gtk_widget_set_size_request(m_fixed, scaled(width), scaled(height));
        gtk_window_resize(GTK_WINDOW(m_window), scaled(width), scaled(height));
    }

    std::expected<ControlId, std::string> add_label(std::string_view text, Rect rect) override
    {
        // Left-aligned, and text wider than the rect ends in an ellipsis instead of widening the
        // widget past its fixed size.
        GtkWidget* label = gtk_label_new(std::string(text).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        return place(label, rect);
    }

    std::expected<ControlId, std::string> add_text_input(std::string_view text, Rect rect) override
    {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), std::string(text).c_str());
        // A one-character natural width keeps the entry's own minimum below the rect, so the size
        // request decides its width.
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
        return place(entry, rect);
    }

    std::expected<ControlId, std::string> add_button(std::string_view caption, Rect rect) override
    {
        GtkWidget* button = gtk_button_new_with_label(std::string(caption).c_str());
        auto const id = place(button, rect);
        // The id is stored on the widget under a data key so that on_clicked can tell which button
        // fired.
        g_object_set_data(G_OBJECT(button), "orvex-control", GUINT_TO_POINTER(*id));
        g_signal_connect(button, "clicked", G_CALLBACK(&GtkBackend::on_clicked), this);
        return id;
    }

    std::expected<ControlId, std::string> add_check_box(
        std::string_view caption, bool checked, Rect rect) override
    {
        GtkWidget* box = gtk_check_button_new_with_label(std::string(caption).c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), checked);
        return place(box, rect);
    }

    std::expected<ControlId, std::string> add_drop_down(
        std::span<std::string_view const> items, std::optional<std::size_t> selected, Rect rect) override
    {
        GtkWidget* combo = gtk_combo_box_text_new();
        for (auto const item : items)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), std::string(item).c_str());
        // A missing selection becomes -1, which GTK takes as no active item.
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), selected ? static_cast<gint>(*selected) : -1);
        return place(combo, rect);
    }

    // Check boxes are GTK buttons too, so their caption is returned. Drop-downs and ids with no
    // widget give an empty string.
    std::string text(ControlId control) const override
    {
        GtkWidget* widget = find(control);
        if (GTK_IS_ENTRY(widget))
            return gtk_entry_get_text(GTK_ENTRY(widget));
        if (GTK_IS_LABEL(widget))
            return gtk_label_get_text(GTK_LABEL(widget));
        if (GTK_IS_BUTTON(widget))
            return gtk_button_get_label(GTK_BUTTON(widget));
        return {};
    }

    // Only entries and labels change; for any other control the call does nothing.
    void set_text(ControlId control, std::string_view text) override
    {
        GtkWidget* widget = find(control);
        std::string const copy(text);
        if (GTK_IS_ENTRY(widget))
            gtk_entry_set_text(GTK_ENTRY(widget), copy.c_str());
        else if (GTK_IS_LABEL(widget))
            gtk_label_set_text(GTK_LABEL(widget), copy.c_str());
    }

    // Any toggle button, check boxes included, reports its active state; every other widget reads
    // as unchecked.
    bool checked(ControlId control) const override
    {
        GtkWidget* widget = find(control);
        return GTK_IS_TOGGLE_BUTTON(widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    }

    // GTK reports no active item as -1, which becomes nullopt, as does a control that is not a
    // drop-down.
    std::optional<std::size_t> selection(ControlId control) const override
    {
        GtkWidget* widget = find(control);
        if (!GTK_IS_COMBO_BOX(widget))
            return std::nullopt;
        gint const active = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
        if (active < 0)
            return std::nullopt;
        return static_cast<std::size_t>(active);
    }

    void focus(ControlId control) override
    {
        if (GtkWidget* widget = find(control))
            gtk_widget_grab_focus(widget);
    }

    void show_error(std::string_view title, std::string_view text) override
    {
        // The text goes through a "%s" format, so a percent sign in it is printed rather than read
        // as a directive.
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(m_window),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
            GTK_BUTTONS_OK, "%s", std::string(text).c_str());
        gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
        // GTK 3 leaves the icon out of message dialogs unless one is given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
        gtk_widget_show(icon);
#pragma GCC diagnostic pop
        // gtk_dialog_run spins a nested loop, so this returns only after the user closes the box,
        // which is then destroyed.
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
    }

    // A new chooser is built on each call, so its palettes and starting colour come only from
    // state. Alpha is off because Colour has no alpha channel. Only an OK response reads the
    // colour back and records it among the custom colours; any other response leaves state as it
    // was.
    bool choose_colour(ColourChooserState& state) override
    {
        GtkWidget* chooser = gtk_color_chooser_dialog_new("Color", GTK_WINDOW(m_window));
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
        add_palettes(GTK_COLOR_CHOOSER(chooser), state);
        GdkRGBA const initial = to_rgba(state.current);
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &initial);
        bool const chosen = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK;
        if (chosen) {
            GdkRGBA rgba {};
            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
            state.current = from_rgba(rgba);
            remember(state);
        }
        gtk_widget_destroy(chooser);
        return chosen;
    }

    std::expected<void, std::string> run(std::function<void(Event)> const& handler) override
    {
        if (m_window == nullptr)
            return std::unexpected("The settings dialog has no window");
        // The handler is held by pointer and cleared when the loop ends, so deliver drops any
        // event outside run, such as those drained in the destructor.
        m_handler = &handler;
        m_loop = g_main_loop_new(nullptr, FALSE);
        gtk_widget_show_all(m_window);
        gtk_window_present(GTK_WINDOW(m_window));
        // Blocks until quit, called from inside a handler, stops the loop. The window stays shown
        // afterwards.
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
        m_handler = nullptr;
        return {};
    }

    void quit() override
    {
        // Outside run there is no loop, and the call does nothing.
        if (m_loop != nullptr)
            g_main_loop_quit(m_loop);
    }

    // The testing helpers read this to wait for the window to be mapped and to search its widgets.
    GtkWidget* window() const { return m_window; }

private:
    // Rounds half away from zero: at scale 1.25, a value of 23 gives 28.75 and becomes 29.
    int scaled(int value) const { return static_cast<int>(std::lround(value * m_scale)); }

    GtkWidget* find(ControlId control) const
    {
        // Ids start at 1, so id 0 or any id past the last control gives null.
        if (control == 0 || control > m_controls.size())
            return nullptr;
        return m_controls[control - 1];
    }

    std::expected<ControlId, std::string> place(GtkWidget* widget, Rect rect)
    {
        // Before a window exists, the new widget is still floating; sinking and then unreferencing
        // it destroys it.
        if (m_fixed == nullptr) {
            g_object_ref_sink(widget);
            g_object_unref(widget);
            return std::unexpected("The settings dialog has no window for its controls");
        }
        gtk_widget_set_size_request(widget, scaled(rect.width), scaled(rect.height));
        gtk_fixed_put(GTK_FIXED(m_fixed), widget, scaled(rect.x), scaled(rect.y));
        m_controls.push_back(widget);
        // The id is the vector's size after the push, so the first control gets 1.
        return static_cast<ControlId>(m_controls.size());
    }

    // Centred in the work area of the monitor under the window's first place, (300, 300).
    void centre(int width, int height)
    {
        // Centres on the monitor that holds the scaled point (300, 300), using its work area so
        // that panels are left out. For example, a work area at x 0 and 1920 wide with a window
        // 400 pixels wide after scaling gives x = 760. With no monitor at that point, the window
        // moves to the point instead.
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, scaled(300), scaled(300));
        if (monitor == nullptr) {
            gtk_window_move(GTK_WINDOW(m_window), scaled(300), scaled(300));
            return;
        }
        GdkRectangle area {};
        gdk_monitor_get_workarea(monitor, &area);
        gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - scaled(width)) / 2,
            area.y + (area.height - scaled(height)) / 2);
    }

    void deliver(Event event)
    {
        // Drops the event when no handler is set, that is, outside run.
        if (m_handler != nullptr)
            (*m_handler)(event);
    }

    // Escape and the Enter keys return TRUE, so GTK handles them no further. Any other key returns
    // FALSE and reaches the focused control as usual.
    static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer self)
    {
        auto* backend = static_cast<GtkBackend*>(self);
        if (key->keyval == GDK_KEY_Escape) {
            backend->deliver({ EventKind::Cancel });
            return TRUE;
        }
        if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter
            || key->keyval == GDK_KEY_ISO_Enter) {
            // Enter on a push button presses that button; anywhere else it is the dialog's OK.
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(backend->m_window));
            // Returning FALSE lets GTK's own binding activate the focused push button, which then
            // raises Clicked. Check boxes are toggle buttons, so Enter on them still gives Accept.
            if (focus != nullptr && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus))
                return FALSE;
            backend->deliver({ EventKind::Accept });
            return TRUE;
        }
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self)
    {
        static_cast<GtkBackend*>(self)->deliver({ EventKind::Close });
        return TRUE; // the window stays until the back end goes
    }

    static void on_clicked(GtkButton* button, gpointer self)
    {
        // Reads the id that add_button stored on the widget.
        auto const id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "orvex-control"));
        static_cast<GtkBackend*>(self)->deliver({ EventKind::Clicked, static_cast<ControlId>(id) });
    }

    static GdkRGBA to_rgba(Colour colour)
    {
        // Each channel maps 0..255 onto 0..1 with full opacity; 128 becomes about 0.502.
        return { colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0 };
    }
    static Colour from_rgba(GdkRGBA const& rgba)
    {
        auto const channel = [](double value) {
            // Clamping keeps out-of-range values from wrapping in the cast. Rounding makes the
            // round trip exact: 128 / 255 × 255 rounds back to 128.
            return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        };
        return { channel(rgba.red), channel(rgba.green), channel(rgba.blue) };
    }

    // GTK's standard palette, then the colours chosen before in this dialog as a row of
    // their own (GTK's chooser has no table of the user's own colours a caller can hand it).
    static void add_palettes(GtkColorChooser* chooser, ColourChooserState const& state)
    {
        std::vector<GdkRGBA> standard;
        for (auto const colour : standard_palette)
            standard.push_back(to_rgba(colour));
        // Passing standard_shades as the colours per line in vertical orientation makes the 45
        // colours into nine columns of five.
        gtk_color_chooser_add_palette(chooser, GTK_ORIENTATION_VERTICAL, standard_shades,
            static_cast<gint>(standard.size()), standard.data());
        std::vector<GdkRGBA> custom;
        for (auto const& colour : state.custom) {
            if (colour)
                custom.push_back(to_rgba(*colour));
        }
        // The remembered colours form one horizontal line. Empty slots are skipped, and with none
        // set no second palette is added.
        if (!custom.empty()) {
            gtk_color_chooser_add_palette(chooser, GTK_ORIENTATION_HORIZONTAL,
                static_cast<gint>(custom.size()), static_cast<gint>(custom.size()), custom.data());
        }
    }

    // The colours chosen become the custom row, the latest first.
    static void remember(ColourChooserState& state)
    {
        // Moves current to the front and shifts the colours before it down one slot. A colour
        // already present loses its old slot: with current C, {A, B, C, …} becomes {C, A, B, …}. A
        // new colour pushes the last slot off: with current D, {A, B, C, empty, …} becomes {D, A,
        // B, C, …}.
        auto& custom = state.custom;
        auto const found = std::find(custom.begin(), custom.end(), state.current);
        auto const end = found == custom.end() ? custom.end() - 1 : found;
        std::move_backward(custom.begin(), end, end + 1);
        custom.front() = state.current;
    }

    // Screen DPI divided by 96, set once in the constructor.
    double m_scale = 1;
    GtkCssProvider* m_style = nullptr;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    std::vector<GtkWidget*> m_controls;
    // Points at run's argument and is set only while run is on the stack.
    std::function<void(Event)> const* m_handler = nullptr;
    // Non-null only while run is on the stack; quit checks it.
    GMainLoop* m_loop = nullptr;
};

}

std::expected<std::unique_ptr<Backend>, std::string> open_gtk_backend()
{
    // The writer is installed before gtk_init_check, so messages GTK prints while starting also
    // reach the program's log.
    route_glib_log();
    if (!gtk_init_check(nullptr, nullptr)) {
        char const* display = std::getenv("DISPLAY");
        // The text names the DISPLAY variable, as an empty string when it is unset.
        return std::unexpected(fmt::format("GTK cannot open the display \"{}\"", display ? display : ""));
    }
    return std::make_unique<GtkBackend>();
}

namespace testing {

namespace {

// press_when_shown allocates this, and press_if_shown deletes it once the key has been sent.
struct PendingKey {
    GtkBackend const* backend = nullptr;
    guint keyval = 0;
};

// Runs from a GLib timeout inside the dialog's loop. G_SOURCE_CONTINUE retries every 20 ms until
// the window is mapped.
gboolean press_if_shown(gpointer data)
{
    auto* pending = static_cast<PendingKey*>(data);
    GtkWidget* window = pending->backend->window();
    if (window == nullptr || !gtk_widget_get_mapped(window))
        return G_SOURCE_CONTINUE;
    GtkWidget* target = gtk_window_get_focus(GTK_WINDOW(window));
    if (target == nullptr)
        target = window;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event holds its own reference to the GDK window, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = pending->keyval;
    // Key bindings (Enter on a button) match the key's code, not only its value.
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The first keymap entry for the key value supplies the code and group. When none is found,
    // both keep the values gdk_event_new gave them.
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gdk_display_get_default()), pending->keyval, &keys, &count)
        && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    // Dispatches the event as GTK would a real key press, so it reaches on_key and GTK's key
    // bindings.
    gtk_main_do_event(event);
    gdk_event_free(event);
    delete pending;
    return G_SOURCE_REMOVE;
}

}

namespace {

struct PendingClick {
    GtkBackend const* backend = nullptr;
    std::string caption;
};

// Depth-first search for the first push button whose label equals caption. Check boxes are toggle
// buttons, so they are skipped, and the walk stops at the first match.
GtkWidget* button_with_caption(GtkWidget* widget, std::string_view caption)
{
    if (GTK_IS_BUTTON(widget) && !GTK_IS_TOGGLE_BUTTON(widget)) {
        char const* label = gtk_button_get_label(GTK_BUTTON(widget));
        return label != nullptr && caption == label ? widget : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr && found == nullptr; item = item->next)
        found = button_with_caption(GTK_WIDGET(item->data), caption);
    g_list_free(children);
    return found;
}

gboolean click_if_shown(gpointer data)
{
    auto* pending = static_cast<PendingClick*>(data);
    GtkWidget* window = pending->backend->window();
    if (window == nullptr || !gtk_widget_get_mapped(window))
        return G_SOURCE_CONTINUE;
    // Retries every 20 ms until a button with that caption exists. gtk_button_clicked then emits
    // clicked, which on_clicked turns into a Clicked event.
    GtkWidget* button = button_with_caption(window, pending->caption);
    if (button == nullptr)
        return G_SOURCE_CONTINUE;
    gtk_button_clicked(GTK_BUTTON(button));
    delete pending;
    return G_SOURCE_REMOVE;
}

struct PendingChooser {
    std::function<void(ChooserPalettes const&)> look;
};

// GTK's swatches tell their colour through the "rgba" property; the chooser's "+" button and
// the editor's sample are swatches too, but not selectable ones.
std::optional<Colour> swatch_colour(GtkWidget* widget)
{
    // The swatch is matched by its type name, and both properties are checked before g_object_get
    // reads them.
    if (std::string_view(G_OBJECT_TYPE_NAME(widget)) != "GtkColorSwatch")
        return std::nullopt;
    GObjectClass* type = G_OBJECT_GET_CLASS(widget);
    if (g_object_class_find_property(type, "rgba") == nullptr
        || g_object_class_find_property(type, "selectable") == nullptr)
        return std::nullopt;
    GdkRGBA* rgba = nullptr;
    gboolean selectable = FALSE;
    g_object_get(widget, "rgba", &rgba, "selectable", &selectable, nullptr);
    std::optional<Colour> colour;
    if (rgba != nullptr && selectable)
        colour = { static_cast<std::uint8_t>(std::lround(rgba->red * 255)),
            static_cast<std::uint8_t>(std::lround(rgba->green * 255)),
            static_cast<std::uint8_t>(std::lround(rgba->blue * 255)) };
    // g_object_get hands out a copy of the boxed GdkRGBA, which is freed here whether or not it
    // was used.
    if (rgba != nullptr)
        gdk_rgba_free(rgba);
    return colour;
}

// Each palette is a grid of swatches; its colours in rows, top to bottom, left to right.
void collect_palettes(GtkWidget* widget, ChooserPalettes& palettes)
{
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // Each grid with at least one selectable swatch becomes one palette, ordered by attach
    // position: a swatch at row 0, column 2 comes before one at row 1, column 0.
    if (GTK_IS_GRID(widget)) {
        struct Placed {
            int top, left;
            Colour colour;
        };
        std::vector<Placed> placed;
        for (GList* item = children; item != nullptr; item = item->next) {
            if (auto const colour = swatch_colour(GTK_WIDGET(item->data))) {
                gint top = 0, left = 0;
                gtk_container_child_get(GTK_CONTAINER(widget), GTK_WIDGET(item->data), "top-attach", &top,
                    "left-attach", &left, nullptr);
                placed.push_back({ top, left, *colour });
            }
        }
        std::ranges::sort(placed, {}, [](Placed const& p) { return std::pair(p.top, p.left); });
        if (!placed.empty()) {
            auto& palette = palettes.emplace_back();
            for (auto const& p : placed)
                palette.push_back(p.colour);
        }
    }
    // Recursion visits every child, grids included, so palettes come out in depth-first order.
    for (GList* item = children; item != nullptr; item = item->next)
        collect_palettes(GTK_WIDGET(item->data), palettes);
    g_list_free(children);
}

gboolean cancel_chooser_if_shown(gpointer data)
{
    auto* pending = static_cast<PendingChooser*>(data);
    GtkWidget* chooser = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    // If several mapped chooser dialogs are listed, the last one wins. Until one is shown, the
    // timeout retries every 20 ms.
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_COLOR_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            chooser = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    if (chooser == nullptr)
        return G_SOURCE_CONTINUE;
    ChooserPalettes palettes;
    collect_palettes(chooser, palettes);
    // look sees the palettes before the Cancel response ends choose_colour's gtk_dialog_run.
    // choose_colour then returns false and leaves its state alone.
    pending->look(palettes);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    delete pending;
    return G_SOURCE_REMOVE;
}

}

void click_when_shown(Backend& backend, std::string_view caption)
{
    // Only a GtkBackend can be driven; for any other back end no timeout is added.
    auto const* gtk = dynamic_cast<GtkBackend const*>(&backend);
    if (gtk == nullptr)
        return;
    // The timeout owns the pending click until click_if_shown deletes it.
    g_timeout_add(20, &click_if_shown, new PendingClick { gtk, std::string(caption) });
}

void cancel_colour_chooser_when_shown(std::function<void(ChooserPalettes const&)> look)
{
    // Needs no back end, because the chooser is looked up among all toplevels.
    g_timeout_add(20, &cancel_chooser_if_shown, new PendingChooser { std::move(look) });
}

void press_when_shown(Backend& backend, Key key)
{
    auto const* gtk = dynamic_cast<GtkBackend const*>(&backend);
    if (gtk == nullptr)
        return;
    // Enter is sent as GDK_KEY_Return; any other key is sent as Escape.
    auto* pending =
        new PendingKey { gtk, static_cast<guint>(key == Key::Enter ? GDK_KEY_Return : GDK_KEY_Escape) };
    g_timeout_add(20, &press_if_shown, pending);
}

}

}

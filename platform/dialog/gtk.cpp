#include "platform/dialog/gtk.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace platform::dialog {

namespace {

constexpr char const* window_name = "orvex-settings";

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

class GtkBackend final : public Backend {
public:
    GtkBackend()
    {
        double const dpi = gdk_screen_get_resolution(gdk_screen_get_default());
        m_scale = dpi > 0 ? dpi / 96.0 : 1.0;
    }

    ~GtkBackend() override
    {
        if (m_window != nullptr)
            gtk_widget_destroy(m_window);
        if (m_style != nullptr) {
            gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(m_style));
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
        if (!gtk_css_provider_load_from_data(m_style, style_sheet, -1, &error)) {
            std::string message = error ? error->message : "unknown error";
            if (error)
                g_error_free(error);
            return std::unexpected(fmt::format("Cannot load the dialog's style: {}", message));
        }
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(m_style),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(m_window, window_name);
        gtk_window_set_title(GTK_WINDOW(m_window), std::string(title).c_str());
        gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_DIALOG);
        m_fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
        set_client_size(width, height);
        centre(width, height);

        g_signal_connect(m_window, "key-press-event", G_CALLBACK(&GtkBackend::on_key), this);
        g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
        return {};
    }

    void set_client_size(int width, int height) override
    {
        if (m_fixed == nullptr)
            return;
        gtk_widget_set_size_request(m_fixed, scaled(width), scaled(height));
        gtk_window_resize(GTK_WINDOW(m_window), scaled(width), scaled(height));
    }

    std::expected<ControlId, std::string> add_label(std::string_view text, Rect rect) override
    {
        GtkWidget* label = gtk_label_new(std::string(text).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        return place(label, rect);
    }

    std::expected<ControlId, std::string> add_text_input(std::string_view text, Rect rect) override
    {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), std::string(text).c_str());
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
        return place(entry, rect);
    }

    std::expected<ControlId, std::string> add_button(std::string_view caption, Rect rect) override
    {
        GtkWidget* button = gtk_button_new_with_label(std::string(caption).c_str());
        auto const id = place(button, rect);
        g_object_set_data(G_OBJECT(button), "orvex-control", GUINT_TO_POINTER(*id));
        g_signal_connect(button, "clicked", G_CALLBACK(&GtkBackend::on_clicked), this);
        return id;
    }

    std::expected<ControlId, std::string> add_check_box(std::string_view caption, bool checked, Rect rect) override
    {
        GtkWidget* box = gtk_check_button_new_with_label(std::string(caption).c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), checked);
        return place(box, rect);
    }

    std::expected<ControlId, std::string> add_drop_down(std::span<std::string_view const> items,
        std::optional<std::size_t> selected, Rect rect) override
    {
        GtkWidget* combo = gtk_combo_box_text_new();
        for (auto const item : items)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), std::string(item).c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), selected ? static_cast<gint>(*selected) : -1);
        return place(combo, rect);
    }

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

    void set_text(ControlId control, std::string_view text) override
    {
        GtkWidget* widget = find(control);
        std::string const copy(text);
        if (GTK_IS_ENTRY(widget))
            gtk_entry_set_text(GTK_ENTRY(widget), copy.c_str());
        else if (GTK_IS_LABEL(widget))
            gtk_label_set_text(GTK_LABEL(widget), copy.c_str());
    }

    bool checked(ControlId control) const override
    {
        GtkWidget* widget = find(control);
        return GTK_IS_TOGGLE_BUTTON(widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    }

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
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(m_window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", std::string(text).c_str());
        gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
        // GTK 3 leaves the icon out of message dialogs unless one is given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
        gtk_widget_show(icon);
#pragma GCC diagnostic pop
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
    }

    bool choose_colour(ColourChooserState& state) override
    {
        GtkWidget* chooser = gtk_color_chooser_dialog_new("Color", GTK_WINDOW(m_window));
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
        std::vector<GdkRGBA> custom;
        for (auto const colour : state.custom)
            custom.push_back(to_rgba(colour));
        gtk_color_chooser_add_palette(GTK_COLOR_CHOOSER(chooser), GTK_ORIENTATION_HORIZONTAL, static_cast<gint>(custom.size()),
            static_cast<gint>(custom.size()), custom.data());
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
        m_handler = &handler;
        m_loop = g_main_loop_new(nullptr, FALSE);
        gtk_widget_show_all(m_window);
        gtk_window_present(GTK_WINDOW(m_window));
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
        m_handler = nullptr;
        return {};
    }

    void quit() override
    {
        if (m_loop != nullptr)
            g_main_loop_quit(m_loop);
    }

    GtkWidget* window() const { return m_window; }

private:
    int scaled(int value) const { return static_cast<int>(std::lround(value * m_scale)); }

    GtkWidget* find(ControlId control) const
    {
        if (control == 0 || control > m_controls.size())
            return nullptr;
        return m_controls[control - 1];
    }

    std::expected<ControlId, std::string> place(GtkWidget* widget, Rect rect)
    {
        if (m_fixed == nullptr) {
            g_object_ref_sink(widget);
            g_object_unref(widget);
            return std::unexpected("The settings dialog has no window for its controls");
        }
        gtk_widget_set_size_request(widget, scaled(rect.width), scaled(rect.height));
        gtk_fixed_put(GTK_FIXED(m_fixed), widget, scaled(rect.x), scaled(rect.y));
        m_controls.push_back(widget);
        return static_cast<ControlId>(m_controls.size());
    }

    // Centred in the work area of the monitor under the window's first place, (300, 300).
    void centre(int width, int height)
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, scaled(300), scaled(300));
        if (monitor == nullptr) {
            gtk_window_move(GTK_WINDOW(m_window), scaled(300), scaled(300));
            return;
        }
        GdkRectangle area {};
        gdk_monitor_get_workarea(monitor, &area);
        gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - scaled(width)) / 2, area.y + (area.height - scaled(height)) / 2);
    }

    void deliver(Event event)
    {
        if (m_handler != nullptr)
            (*m_handler)(event);
    }

    static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer self)
    {
        auto* backend = static_cast<GtkBackend*>(self);
        if (key->keyval == GDK_KEY_Escape) {
            backend->deliver({ EventKind::Cancel });
            return TRUE;
        }
        if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter || key->keyval == GDK_KEY_ISO_Enter) {
            // Enter on a push button presses that button; anywhere else it is the dialog's OK.
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(backend->m_window));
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
        auto const id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "orvex-control"));
        static_cast<GtkBackend*>(self)->deliver({ EventKind::Clicked, static_cast<ControlId>(id) });
    }

    static GdkRGBA to_rgba(Colour colour) { return { colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0 }; }
    static Colour from_rgba(GdkRGBA const& rgba)
    {
        auto const channel = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
        return { channel(rgba.red), channel(rgba.green), channel(rgba.blue) };
    }

    // GTK's chooser has no table of the user's own colours that a caller can hand it, so the
    // colours chosen in this dialog become that row, the latest first.
    static void remember(ColourChooserState& state)
    {
        auto& custom = state.custom;
        auto const found = std::find(custom.begin(), custom.end(), state.current);
        auto const end = found == custom.end() ? custom.end() - 1 : found;
        std::move_backward(custom.begin(), end, end + 1);
        custom.front() = state.current;
    }

    double m_scale = 1;
    GtkCssProvider* m_style = nullptr;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    std::vector<GtkWidget*> m_controls;
    std::function<void(Event)> const* m_handler = nullptr;
    GMainLoop* m_loop = nullptr;
};

}

std::expected<std::unique_ptr<Backend>, std::string> open_gtk_backend()
{
    if (!gtk_init_check(nullptr, nullptr)) {
        char const* display = std::getenv("DISPLAY");
        return std::unexpected(fmt::format("GTK cannot open the display \"{}\"", display ? display : ""));
    }
    return std::make_unique<GtkBackend>();
}

namespace testing {

namespace {

struct PendingKey {
    GtkBackend const* backend = nullptr;
    guint keyval = 0;
};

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
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = pending->keyval;
    // Key bindings (Enter on a button) match the key's code, not only its value.
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), pending->keyval, &keys, &count)
        && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
    delete pending;
    return G_SOURCE_REMOVE;
}

}

void press_when_shown(Backend& backend, Key key)
{
    auto const* gtk = dynamic_cast<GtkBackend const*>(&backend);
    if (gtk == nullptr)
        return;
    auto* pending = new PendingKey { gtk, static_cast<guint>(key == Key::Enter ? GDK_KEY_Return : GDK_KEY_Escape) };
    g_timeout_add(20, &press_if_shown, pending);
}

}

}

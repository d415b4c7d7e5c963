/*
 * Builds and runs the settings dialog over a platform::dialog::Backend. build creates the window,
 * then one row of controls per option from the top down, then the version, the legal notice and
 * the OK and Cancel buttons. Each row's control ids go into a vector for its kind, which
 * handle_event and accept walk later. The backend's run loop hands every event to handle_event. OK
 * or Accept checks every row, saves through the optional callback and only then fills m_result and
 * quits. Cancel or Close quits without touching m_result.
 */
#include "vantrelle-windows/src/config_dialog.hpp"

#include "platform/dialog/gtk.hpp"

#include <fmt/format.h>

#include <array>

namespace vantrelle_windows {

namespace {

using platform::dialog::Event;
using platform::dialog::EventKind;
using platform::dialog::Rect;
using vantrelle_core::settings::format_color;
using vantrelle_core::settings::OptionKind;
using vantrelle_core::settings::parse_color;
using vantrelle_core::settings::parse_whole_number;
using vantrelle_core::settings::TimeFormat;
using vantrelle_core::settings::trim_white_space;

// The window as first made; its height follows the rows afterwards.
constexpr int window_width = 380;
// The window is created before any row exists. build later sets the client height to the final y
// plus footer_height.
constexpr int initial_window_height = 300;

// Row layout, logical pixels at 96 DPI.
constexpr int first_row_y = 24;
// The input sits 19 pixels below its caption's top. A field row takes 49 pixels and a check box
// row 24.
constexpr int caption_input_gap = 19;
constexpr int field_row_advance = 49;
constexpr int check_box_advance = 24;
// Row boxes have y 0 and are moved to the row's y by at(). The footer boxes carry their own
// offsets from the footer's starting y.
constexpr Rect caption_box { 24, 0, 332, 15 };
constexpr Rect text_input_box { 24, 0, 100, 23 };
constexpr Rect choose_box { 131, 0, 75, 23 };
constexpr Rect default_box { 213, 0, 75, 23 };
constexpr Rect drop_down_box { 24, 0, 160, 23 };
constexpr Rect check_box_box { 24, 0, 332, 17 };
constexpr Rect version_box { 24, 24, 168, 15 };
constexpr Rect legal_box { 24, 39, 168, 15 };
constexpr Rect ok_box { 199, 24, 75, 23 };
constexpr Rect cancel_box { 281, 24, 75, 23 };
// The legal notice ends at 39 + 15 = 54 below the footer's start, and 24 more makes 78.
constexpr int footer_height = 78;
// With no options, the footer starts at 46 instead of after the rows.
constexpr int empty_table_y = 46;

// For example, at(text_input_box, 24 + 19) gives { 24, 43, 100, 23 }.
constexpr Rect at(Rect box, int y) { return { box.x, box.y + y, box.width, box.height }; }

// Index = TimeFormat.
constexpr std::array<std::string_view, 3> time_format_items { "As in the system", "12-hour", "24-hour" };
// Maps a drop-down index back to a TimeFormat. add_row casts a TimeFormat to an index, so both
// tables must keep the enum's order.
constexpr std::array<TimeFormat, 3> time_formats { TimeFormat::Auto, TimeFormat::Hours12,
    TimeFormat::Hours24 };

constexpr std::string_view no_settings_text = "This clock has no settings.";
constexpr std::string_view color_refusal = "Enter the color as #rrggbb, for example #202020.";
// This text holds the {} placeholders, so it is formatted at run time through fmt::runtime.
constexpr std::string_view number_refusal = "Enter a whole number from {} to {}.";
// The titles of the store's messages; their texts are the store's own.
constexpr std::string_view unreadable_title = "Cannot load settings";
constexpr std::string_view unsaved_title = "Cannot save settings";

Rgb to_rgb(platform::dialog::Colour colour) { return { colour.r, colour.g, colour.b }; }

}

// The save callback is stored before any control is made. Any backend call that fails ends the
// build and returns that call's error text.
std::expected<std::shared_ptr<SettingsDialog>, std::string> SettingsDialog::build(
    platform::dialog::Backend& backend, DialogProduct const& product,
    std::span<OptionDefinition const> options, SettingsMap const& stored, SaveSettings save)
{
    std::shared_ptr<SettingsDialog> dialog(new SettingsDialog(backend));
    dialog->m_save = std::move(save);
    if (auto created = backend.create_window(
            fmt::format("{} Settings", product.name), window_width, initial_window_height);
        !created)
        return std::unexpected(std::move(created.error()));

    // y is threaded through add_row, which returns the next row's y. For example, a colour row at
    // 24 moves y to 73, and a check box after it moves y to 97.
    int y = first_row_y;
    for (auto const& option : options) {
        auto next = dialog->add_row(option, stored, y);
        if (!next)
            return std::unexpected(std::move(next.error()));
        y = *next;
    }
    if (options.empty()) {
        if (auto label = backend.add_label(no_settings_text, at(caption_box, first_row_y)); !label)
            return std::unexpected(std::move(label.error()));
        y = empty_table_y;
    }

    // The footer's controls are placed relative to the y after the last row.
    auto const version = backend.add_label(fmt::format("Version {}", product.version), at(version_box, y));
    if (!version)
        return std::unexpected(version.error());
    auto const legal = backend.add_label(product.legal_notice, at(legal_box, y));
    if (!legal)
        return std::unexpected(legal.error());
    auto const ok = backend.add_button("OK", at(ok_box, y));
    if (!ok)
        return std::unexpected(ok.error());
    auto const cancel = backend.add_button("Cancel", at(cancel_box, y));
    if (!cancel)
        return std::unexpected(cancel.error());
    dialog->m_ok = *ok;
    dialog->m_cancel = *cancel;

    // For example, one colour row leaves y at 73, so the client height is 73 + 78 = 151.
    backend.set_client_size(window_width, y + footer_height);
    backend.focus(dialog->initial_focus());
    return dialog;
}

// The kind of the default value picks the controls, and a stored value under the option's name
// replaces the default in what is shown. Dereferencing as_color and the like relies on that kind
// matching. Returns the y for the next row, or an error text if any control cannot be made.
std::expected<int, std::string> SettingsDialog::add_row(
    OptionDefinition const& option, SettingsMap const& stored, int y)
{
    auto& b = m_backend;
    auto const& value = option.default_value;
    switch (value.kind()) {
    case OptionKind::Color: {
        auto const default_color = *value.as_color();
        auto const shown = stored.get_color(option.name).value_or(default_color);
        ColorRow row { .name = option.name, .default_color = default_color };
        auto caption = b.add_label(fmt::format("{}:", option.label), at(caption_box, y));
        if (!caption)
            return std::unexpected(caption.error());
        auto input = b.add_text_input(format_color(shown), at(text_input_box, y + caption_input_gap));
        if (!input)
            return std::unexpected(input.error());
        auto choose = b.add_button("Choose...", at(choose_box, y + caption_input_gap));
        if (!choose)
            return std::unexpected(choose.error());
        auto reset = b.add_button("Default", at(default_box, y + caption_input_gap));
        if (!reset)
            return std::unexpected(reset.error());
        // The comma operator chains the four assignments into one statement.
        row.caption = *caption, row.input = *input, row.choose = *choose, row.reset = *reset;
        m_colors.push_back(row);
        return y + field_row_advance;
    }
    case OptionKind::TimeFormat: {
        auto const shown = stored.get_time_format(option.name).value_or(*value.as_time_format());
        auto caption = b.add_label(fmt::format("{}:", option.label), at(caption_box, y));
        if (!caption)
            return std::unexpected(caption.error());
        auto drop_down = b.add_drop_down(
            time_format_items, static_cast<std::size_t>(shown), at(drop_down_box, y + caption_input_gap));
        if (!drop_down)
            return std::unexpected(drop_down.error());
        m_time_formats.push_back({ .caption = *caption, .drop_down = *drop_down, .name = option.name });
        return y + field_row_advance;
    }
    case OptionKind::Number: {
        auto const shown = stored.get_number(option.name).value_or(*value.as_number());
        // An option labelled "Size, %" with a range of 50 to 100 gets the caption "Size, % (50 to
        // 100):".
        auto caption = b.add_label(
            fmt::format("{} ({} to {}):", option.label, option.minimum, option.maximum), at(caption_box, y));
        if (!caption)
            return std::unexpected(caption.error());
        auto input = b.add_text_input(std::to_string(shown), at(text_input_box, y + caption_input_gap));
        if (!input)
            return std::unexpected(input.error());
        m_numbers.push_back({ .caption = *caption,
            .input = *input,
            .name = option.name,
            .minimum = option.minimum,
            .maximum = option.maximum });
        return y + field_row_advance;
    }
    case OptionKind::Boolean: {
        auto const shown = stored.get_boolean(option.name).value_or(*value.as_boolean());
        // A check box carries its own label, so this row has no caption and advances only 24.
        auto box = b.add_check_box(option.label, shown, at(check_box_box, y));
        if (!box)
            return std::unexpected(box.error());
        m_booleans.push_back({ .check_box = *box, .name = option.name });
        return y + check_box_advance;
    }
    }
    // Reached only for a kind none of the cases handle; such an option adds no row and no height.
    return y;
}

// The focus goes to the first control found in this order of kinds, whatever order the rows appear
// on screen.
SettingsDialog::ControlId SettingsDialog::initial_focus() const
{
    if (!m_booleans.empty())
        return m_booleans.front().check_box;
    if (!m_colors.empty())
        return m_colors.front().choose;
    if (!m_time_formats.empty())
        return m_time_formats.front().drop_down;
    if (!m_numbers.empty())
        return m_numbers.front().input;
    return m_ok;
}

// Accept, Cancel and Close concern the whole window. Only Clicked goes on to match control ids,
// and clicks on controls not matched here do nothing.
void SettingsDialog::handle_event(Event event)
{
    switch (event.kind) {
    case EventKind::Accept:
        accept();
        return;
    case EventKind::Cancel:
    case EventKind::Close:
        m_backend.quit();
        return;
    case EventKind::Clicked:
        break;
    }
    if (event.control == m_ok) {
        accept();
        return;
    }
    if (event.control == m_cancel) {
        m_backend.quit();
        return;
    }
    for (auto const& row : m_colors) {
        if (event.control == row.choose) {
            choose_colour(row);
            return;
        }
        if (event.control == row.reset) {
            // Only puts the default's text into the input; nothing is saved until OK.
            m_backend.set_text(row.input, format_color(row.default_color));
            return;
        }
    }
}

// m_chooser is a single member shared by every colour row, so its state carries over from one
// Choose to the next. The input changes only when choose_colour returns true.
void SettingsDialog::choose_colour(ColorRow const& row)
{
    if (m_backend.choose_colour(m_chooser))
        m_backend.set_text(row.input, format_color(to_rgb(m_chooser.current)));
}

SettingsDialog::Pairs SettingsDialog::collect_check_boxes() const
{
    Pairs pairs;
    for (auto const& row : m_booleans)
        pairs.emplace_back(row.name, OptionValue::boolean(m_backend.checked(row.check_box)));
    return pairs;
}

SettingsDialog::Pairs SettingsDialog::collect_time_formats() const
{
    Pairs pairs;
    for (auto const& row : m_time_formats) {
        // With no selection, or an index beyond the table, the option is left out of the map.
        auto const selected = m_backend.selection(row.drop_down);
        if (selected && *selected < time_formats.size())
            pairs.emplace_back(row.name, OptionValue::time_format(time_formats[*selected]));
    }
    return pairs;
}

void SettingsDialog::refuse(ControlId caption, ControlId input, std::string_view text)
{
    m_backend.show_error(m_backend.text(caption), text);
    m_backend.focus(input);
}

// Collects check boxes, colours, time formats and numbers in that order. The first invalid colour
// or number shows an error, moves focus to that input and returns with nothing saved and the
// dialog still open.
void SettingsDialog::accept()
{
    Pairs pairs = collect_check_boxes();

    for (auto const& row : m_colors) {
        auto const text = m_backend.text(row.input);
        // A blank colour input leaves that option out of the map.
        if (trim_white_space(text).empty())
            continue;
        auto const color = parse_color(text);
        if (!color) {
            refuse(row.caption, row.input, color_refusal);
            return;
        }
        // A colour equal to its default is also left out; a number is always included.
        if (*color != row.default_color)
            pairs.emplace_back(row.name, OptionValue::color(*color));
    }

    for (auto& pair : collect_time_formats())
        pairs.push_back(pair);

    for (auto const& row : m_numbers) {
        auto const number = parse_whole_number(m_backend.text(row.input));
        // The range is inclusive: with 50 to 100, "100" passes and "101" is refused.
        if (!number || *number < row.minimum || *number > row.maximum) {
            refuse(
                row.caption, row.input, fmt::format(fmt::runtime(number_refusal), row.minimum, row.maximum));
            return;
        }
        pairs.emplace_back(row.name, OptionValue::number(*number));
    }

    SettingsMap map;
    for (auto const& [name, value] : pairs)
        map.insert(name, value);
    // With no save callback, the map is kept without being written anywhere.
    if (m_save) {
        if (auto const saved = m_save(map); !saved) {
            // When saving fails, the dialog stays open and m_result is left as it was.
            m_backend.show_error(unsaved_title, saved.error());
            return;
        }
    }
    m_result = std::move(map);
    m_backend.quit();
}

std::expected<std::optional<SettingsMap>, std::string> show_settings_dialog(
    platform::dialog::Backend& backend, DialogProduct const& product,
    std::span<OptionDefinition const> options, SettingsMap const& stored, DialogStorage const& storage)
{
    auto dialog = SettingsDialog::build(backend, product, options, stored, storage.save);
    if (!dialog)
        return std::unexpected(std::move(dialog.error()));
    // The load error is shown after build, so the dialog's window already exists when the message
    // appears.
    if (storage.unreadable)
        backend.show_error(unreadable_title, *storage.unreadable);
    std::shared_ptr<SettingsDialog> shared = *dialog;
    // The lambda holds its own shared_ptr, which keeps the dialog alive for as long as run can
    // call it.
    auto const ran = backend.run([shared](Event event) { shared->handle_event(event); });
    if (!ran)
        return std::unexpected(ran.error());
    // m_result is filled only by an accept whose save succeeded.
    return shared->take_result();
}

std::expected<std::optional<SettingsMap>, std::string> show_settings_dialog(DialogProduct const& product,
    std::span<OptionDefinition const> options, SettingsMap const& stored, DialogStorage const& storage)
{
    // If the GTK backend cannot be opened, its error text is returned and no dialog is built.
    auto backend = platform::dialog::open_gtk_backend();
    if (!backend)
        return std::unexpected(std::move(backend.error()));
    return show_settings_dialog(**backend, product, options, stored, storage);
}

}

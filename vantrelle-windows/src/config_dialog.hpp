#pragma once
// The settings dialog: one row of controls per option of a host's table, filled from the
// stored settings or the defaults; OK checks the typed values and gives the map to store
// (colours left at their default are left out), Cancel, Esc or closing give nothing. Given
// a save, OK stores the map itself and stays open when the store refuses it.
#include "vantrelle-core/src/settings/settings.hpp"

#include "platform/dialog/dialog.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrelle_windows {

using vantrelle_core::settings::OptionDefinition;
using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::Rgb;
using vantrelle_core::settings::SettingsMap;

struct DialogProduct {
    std::string_view name; // the window's title is "{} Settings"
    std::string_view version; // shown as "Version {}"
    std::string_view legal_notice; // shown below the version
};

// Stores the map that OK gives; an error is the message the user is shown.
using SaveSettings = std::function<std::expected<void, std::string>(SettingsMap const&)>;

// The dialog's part in the store. `unreadable`: why the stored settings could not be read,
// shown as a message as the dialog opens (its rows then show the defaults). `save`: run by
// OK; a refusal is shown as a message and the dialog stays open with the user's values, for
// OK again or Cancel. With no save, OK only gives the map.
struct DialogStorage {
    std::optional<std::string> unreadable;
    SaveSettings save;
};

// The map to store after OK (stored, when the storage saves), none after Cancel, Esc or
// closing; an error when the dialog's window or one of its controls cannot be made.
std::expected<std::optional<SettingsMap>, std::string> show_settings_dialog(
    platform::dialog::Backend& backend, DialogProduct const& product,
    std::span<OptionDefinition const> options, SettingsMap const& stored, DialogStorage const& storage = {});
// The same on the system's dialog controls.
std::expected<std::optional<SettingsMap>, std::string> show_settings_dialog(DialogProduct const& product,
    std::span<OptionDefinition const> options, SettingsMap const& stored, DialogStorage const& storage = {});

class SettingsDialog {
public:
    using ControlId = platform::dialog::ControlId;
    using Pairs = std::vector<std::pair<std::string_view, OptionValue>>;

    struct BooleanRow {
        ControlId check_box = 0;
        std::string_view name;
    };
    struct ColorRow {
        ControlId caption = 0;
        ControlId input = 0;
        ControlId choose = 0;
        ControlId reset = 0;
        std::string_view name;
        Rgb default_color;
    };
    struct TimeFormatRow {
        ControlId caption = 0;
        ControlId drop_down = 0;
        std::string_view name;
    };
    struct NumberRow {
        ControlId caption = 0;
        ControlId input = 0;
        std::string_view name;
        std::int32_t minimum = 0;
        std::int32_t maximum = 0;
    };

    // Makes the window and every control, and puts the focus where the user starts. With a
    // save, a successful accept stores the map first.
    static std::expected<std::shared_ptr<SettingsDialog>, std::string> build(
        platform::dialog::Backend& backend, DialogProduct const& product,
        std::span<OptionDefinition const> options, SettingsMap const& stored, SaveSettings save = {});

    void handle_event(platform::dialog::Event event);
    // Checks the rows in order, then saves; the first refusal, or the save's, is shown and
    // keeps the dialog open, else the result is set and the loop stops.
    void accept();
    Pairs collect_check_boxes() const;
    Pairs collect_time_formats() const;

    // The result of the last successful accept, taken out.
    std::optional<SettingsMap> take_result() { return std::exchange(m_result, std::nullopt); }

private:
    explicit SettingsDialog(platform::dialog::Backend& backend)
        : m_backend(backend)
    {
    }

    std::expected<int, std::string> add_row(OptionDefinition const& option, SettingsMap const& stored, int y);
    ControlId initial_focus() const;
    void choose_colour(ColorRow const& row);
    void refuse(ControlId caption, ControlId input, std::string_view text);

    platform::dialog::Backend& m_backend;
    std::vector<BooleanRow> m_booleans;
    std::vector<ColorRow> m_colors;
    std::vector<TimeFormatRow> m_time_formats;
    std::vector<NumberRow> m_numbers;
    ControlId m_ok = 0;
    ControlId m_cancel = 0;
    SaveSettings m_save;
    // One chooser state for the dialog's life: it opens on the colour last chosen.
    platform::dialog::ColourChooserState m_chooser;
    std::optional<SettingsMap> m_result;
};

}

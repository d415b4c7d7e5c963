#pragma once
// The user's settings between runs: one registry value per option of the host's table,
// under HKEY_CURRENT_USER\Software\Vantrelle\<key name>. The store knows no defaults: what
// is not stored, or cannot be read as the option's kind, is absent from the loaded map.
#include "platform/registry/registry.hpp"
#include "vantrelle-core/src/settings/settings.hpp"
#include "vantrelle-core/src/settings/system.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantrelle_windows {

inline constexpr std::string_view REGISTRY_ROOT = "Software\\Vantrelle";

// REGISTRY_ROOT, a backslash and the key name.
std::string registry_key_path(std::string_view key_name);

// The stored values that read as their definitions' kinds, and why none could be read when
// the key is there but cannot be read as a whole (its file too large, or no regular file).
// A value that does not read as its kind is left out without a word; a key that cannot be
// read is logged as "Cannot load settings: {}", naming the file.
struct StoredSettings {
    vantrelle_core::settings::SettingsMap values;
    std::optional<platform::registry::Error> unreadable;
};
StoredSettings read_stored_settings(platform::registry::Store& store, std::string_view key_name,
    std::span<vantrelle_core::settings::OptionDefinition const> definitions);

// read_stored_settings' values; never fails.
vantrelle_core::settings::SettingsMap load_settings(platform::registry::Store& store,
    std::string_view key_name, std::span<vantrelle_core::settings::OptionDefinition const> definitions);

// One definition's stored value, when it is there with a type, size and range the kind accepts.
std::optional<std::pair<std::string, vantrelle_core::settings::OptionValue>> read_setting_value(
    platform::registry::Key const& key, vantrelle_core::settings::OptionDefinition const& definition);

// Writes each definition's value from the map in table order, removing those the map lacks,
// as one change of the key: the file store makes all or none; a store of separate writes
// stops at the first failure, leaving what was written before it.
std::expected<void, platform::registry::Error> save_settings(platform::registry::Store& store,
    std::string_view key_name, std::span<vantrelle_core::settings::OptionDefinition const> definitions,
    vantrelle_core::settings::SettingsMap const& settings);

// save_settings for the settings dialog's OK: a failure is logged as "Cannot save settings: {}"
// and its message given, for the dialog to show.
std::expected<void, std::string> save_chosen_settings(platform::registry::Store& store,
    std::string_view key_name, std::span<vantrelle_core::settings::OptionDefinition const> definitions,
    vantrelle_core::settings::SettingsMap const& settings);

// The settings of a run, in this order: the stored values, the command line's --name value
// overrides over them (`arguments` are those after the program's own name), the table's
// defaults for what is still missing, and the system's clock format in place of Auto.
vantrelle_core::settings::SettingsMap settings_for_run(platform::registry::Store& store,
    std::string_view key_name, std::span<vantrelle_core::settings::OptionDefinition const> definitions,
    std::span<std::string const> arguments);
vantrelle_core::settings::SettingsMap settings_for_run(platform::registry::Store& store,
    std::string_view key_name, std::span<vantrelle_core::settings::OptionDefinition const> definitions,
    std::span<std::string const> arguments, vantrelle_core::settings::SystemLocale& locale);

// The text of a string value: UTF-16LE units, trailing zero characters removed, and for
// REG_MULTI_SZ every other zero character a line feed.
std::string registry_text(platform::registry::Value const& value);

}

/*
 * Reads and writes the user's settings as one registry value per option definition. Reading opens
 * the key, takes one snapshot of its values and turns each definition's value into an OptionValue
 * of the definition's kind, skipping any that do not fit. Saving turns each definition's value
 * into its registry form, or a removal when the map lacks it, and applies all of them as a single
 * change. settings_for_run layers the command line, the defaults and the system clock format over
 * what was read.
 */
#include "vantrelle-windows/src/settings_store.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vantrelle_windows {

namespace {

namespace registry = platform::registry;
using vantrelle_core::settings::OptionDefinition;
using vantrelle_core::settings::OptionKind;
using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::SettingsMap;
using vantrelle_core::settings::TimeFormat;

// Type numbers from this one on are none the registry defines.
constexpr std::uint32_t first_unknown_type = 12;

constexpr std::string_view log_target = "vantrelle_windows";

// Indexed by the TimeFormat value's underlying number in stored_form, so the texts must stay in
// the same order as TimeFormat's values.
constexpr std::array<std::string_view, 3> time_format_texts { "auto", "12", "24" };

// A DWORD of exactly four bytes, in either byte order.
std::optional<std::uint32_t> dword_of(registry::Value const& value)
{
    // A value of any other length is not read at all, so a REG_QWORD or a truncated DWORD gives no
    // setting.
    if (value.data.size() != 4)
        return std::nullopt;
    auto const& d = value.data;
    // Bytes 01 00 00 00 read as REG_DWORD give 1; as the big-endian type the same bytes give
    // 0x01000000.
    if (value.type == registry::type::dword)
        return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8)
            | (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    if (value.type == registry::type::dword_big_endian)
        return static_cast<std::uint32_t>(d[3]) | (static_cast<std::uint32_t>(d[2]) << 8)
            | (static_cast<std::uint32_t>(d[1]) << 16) | (static_cast<std::uint32_t>(d[0]) << 24);
    return std::nullopt;
}

// Only the three string types are read as text; binary or DWORD data for a colour or time format
// gives no setting.
std::optional<std::string> text_of(registry::Value const& value)
{
    if (value.type != registry::type::sz && value.type != registry::type::expand_sz
        && value.type != registry::type::multi_sz)
        return std::nullopt;
    return registry_text(value);
}

std::optional<OptionValue> read_as(registry::Value const& value, OptionDefinition const& definition)
{
    switch (definition.default_value.kind()) {
    case OptionKind::Boolean:
        // Any nonzero DWORD reads as true, not just 1.
        if (auto const dword = dword_of(value))
            return OptionValue::boolean(*dword != 0);
        return std::nullopt;
    case OptionKind::Number: {
        auto const dword = dword_of(value);
        if (!dword)
            return std::nullopt;
        // The unsigned DWORD is reinterpreted as signed, so 0xFFFFFFFF becomes -1. For a range
        // such as 50 to 100 it is then refused by the check below instead of being clamped.
        auto const number = static_cast<std::int32_t>(*dword);
        if (number < definition.minimum || number > definition.maximum)
            return std::nullopt;
        return OptionValue::number(number);
    }
    case OptionKind::Color:
        if (auto const text = text_of(value))
            if (auto const color = vantrelle_core::settings::parse_color(*text))
                return OptionValue::color(*color);
        return std::nullopt;
    case OptionKind::TimeFormat:
        if (auto const text = text_of(value))
            if (auto const format = vantrelle_core::settings::parse_time_format(*text))
                return OptionValue::time_format(*format);
        return std::nullopt;
    }
    return std::nullopt;
}

registry::Value stored_form(OptionValue const& value)
{
    switch (value.kind()) {
    case OptionKind::Boolean:
        // Written as 1 or 0, which dword_of and the Boolean case of read_as read back as the same
        // value.
        return registry::dword_value(*value.as_boolean() ? 1 : 0);
    case OptionKind::Number:
        // The cast back to unsigned reverses the signed reinterpretation in read_as, so a negative
        // number survives the round trip.
        return registry::dword_value(static_cast<std::uint32_t>(*value.as_number()));
    case OptionKind::Color:
        return registry::string_value(vantrelle_core::settings::format_color(*value.as_color()));
    case OptionKind::TimeFormat:
        return registry::string_value(time_format_texts[static_cast<std::size_t>(*value.as_time_format())]);
    }
    return registry::string_value("");
}

}

SettingsMap settings_for_run(registry::Store& store, std::string_view key_name,
    std::span<OptionDefinition const> definitions, std::span<std::string const> arguments)
{
    // Uses the host system's locale; the overload below does the work with whatever locale it is
    // given.
    vantrelle_core::settings::HostSystemLocale locale;
    return settings_for_run(store, key_name, definitions, arguments, locale);
}

SettingsMap settings_for_run(registry::Store& store, std::string_view key_name,
    std::span<OptionDefinition const> definitions, std::span<std::string const> arguments,
    vantrelle_core::settings::SystemLocale& locale)
{
    using namespace vantrelle_core::settings;
    auto stored = load_settings(store, key_name, definitions);
    auto overrides = parse_command_line_settings(arguments, definitions);
    auto merged = merge_settings(std::move(stored), std::move(overrides));
    // Defaults are filled before Auto is resolved, so an Auto that comes from the table's default
    // is also replaced by the system's format.
    return resolve_auto_time_format(fill_setting_defaults(std::move(merged), definitions), locale);
}

std::string registry_key_path(std::string_view key_name)
{
    return fmt::format("{}\\{}", REGISTRY_ROOT, key_name);
}

std::string registry_text(registry::Value const& value)
{
    auto text = registry::from_utf16le(value.data);
    // Trailing zeros are stripped before the multi-string replacement, so "a\0b\0\0" gives "a\nb"
    // and not "a\nb\n\n".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (value.type == registry::type::multi_sz)
        std::ranges::replace(text, '\0', '\n');
    return text;
}

std::optional<std::pair<std::string, OptionValue>> read_setting_value(
    registry::Key const& key, OptionDefinition const& definition)
{
    auto const stored = key.query(definition.name);
    // A type number the registry does not define is refused here, before read_as looks at the
    // data.
    if (!stored || stored->type >= first_unknown_type)
        return std::nullopt;
    auto value = read_as(*stored, definition);
    if (!value)
        return std::nullopt;
    return std::pair { std::string(definition.name), *value };
}

StoredSettings read_stored_settings(
    registry::Store& store, std::string_view key_name, std::span<OptionDefinition const> definitions)
{
    // Logs the error and gives an empty map with the error kept, so callers still get a usable
    // result.
    auto const unreadable = [](registry::Error const& error) {
        platform::log::error(log_target, "Cannot load settings: {}", error.message);
        return StoredSettings { .unreadable = error };
    };
    auto const key = store.open(registry_key_path(key_name));
    if (!key) {
        // No key is no settings; a key that is there and cannot be read is told.
        if (registry::is_absent(key.error().code))
            return {};
        return unreadable(key.error());
    }
    // One read for every value, however large the key has grown.
    auto const values = (*key)->snapshot();
    if (!values)
        return unreadable(values.error());
    StoredSettings stored;
    // Only names in the definitions are looked up, so extra values under the key are ignored.
    for (auto const& definition : definitions)
        if (auto entry = read_setting_value(**values, definition))
            stored.values.insert(entry->first, entry->second);
    return stored;
}

SettingsMap load_settings(
    registry::Store& store, std::string_view key_name, std::span<OptionDefinition const> definitions)
{
    // The unreadable reason is dropped here, but read_stored_settings has already logged it.
    return read_stored_settings(store, key_name, definitions).values;
}

std::expected<void, registry::Error> save_settings(registry::Store& store, std::string_view key_name,
    std::span<OptionDefinition const> definitions, SettingsMap const& settings)
{
    // Opens the key or makes it, so the first save on a machine works without an earlier run.
    auto key = store.create(registry_key_path(key_name));
    if (!key)
        return std::unexpected(key.error());
    std::vector<registry::Change> changes;
    changes.reserve(definitions.size());
    for (auto const& definition : definitions) {
        auto const value = settings.get(definition.name);
        // One change per definition even when its value is absent: an empty value asks the store
        // to remove that registry value.
        changes.push_back(
            { .name = definition.name, .value = value ? std::optional(stored_form(*value)) : std::nullopt });
    }
    return (*key)->change(changes);
}

std::expected<void, std::string> save_chosen_settings(registry::Store& store, std::string_view key_name,
    std::span<OptionDefinition const> definitions, SettingsMap const& settings)
{
    auto const saved = save_settings(store, key_name, definitions, settings);
    if (saved)
        return {};
    // Only the message is passed on to the dialog; the full error is not kept beyond the log line.
    platform::log::error(log_target, "Cannot save settings: {}", saved.error().message);
    return std::unexpected(saved.error().message);
}

}

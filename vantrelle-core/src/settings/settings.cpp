/*
 * Parses and prints option values, answers typed lookups on the settings map, and builds a
 * finished map in steps. The steps are: command-line overrides parsed against the definitions,
 * merged over the stored map, defaults filled in for missing names, then Auto time formats
 * replaced by the system's format. Each step takes and returns a map by value, so a caller chains
 * them in that order. Resolving Auto before filling defaults would leave an Auto default
 * unresolved.
 */
#include "vantrelle-core/src/settings/settings.hpp"

#include "platform/log/log.hpp"
#include "platform/text/number.hpp"
#include "platform/text/white_space.hpp"
#include "vantrelle-core/src/settings/system.hpp"

#include <array>

namespace vantrelle_core::settings {

namespace {

// Both arrays are indexed by the enum's value through at(), so their order must match TimeFormat's
// and OptionKind's declarations; an enumerator with no name here makes at() throw out_of_range.
constexpr std::array<std::string_view, 3> time_format_names { "Auto", "Hours12", "Hours24" };
constexpr std::array<std::string_view, 4> option_kind_names { "Boolean", "Color", "TimeFormat", "Number" };

void log_warning(std::string_view message) { platform::log::warn(log_target, "{}", message); }

}

std::string_view trim_white_space(std::string_view text) { return platform::text::trim_white_space(text); }

std::optional<Rgb> parse_color(std::string_view text)
{
    text = trim_white_space(text);
    // Any number of leading '#' is dropped, so "##00cc00" and "00cc00" both parse; what remains
    // must be exactly six hex digits.
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    std::array<std::uint8_t, 6> digits {};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        auto const digit = platform::text::hex_digit_value(text[i]);
        if (!digit)
            return std::nullopt;
        digits[i] = *digit;
    }
    // Each channel is a high digit times 16 plus a low digit: "00cc00" gives digits 0,0,12,12,0,0
    // and the channels 0, 204, 0.
    auto const channel = [&](std::size_t i) {
        return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]);
    };
    return Rgb { channel(0), channel(2), channel(4) };
}

std::string format_color(Rgb color) { return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b); }

std::optional<TimeFormat> parse_time_format(std::string_view text)
{
    text = trim_white_space(text);
    // After trimming, the match is exact and case-sensitive, so "Auto" or "24h" is refused.
    if (text == "auto")
        return TimeFormat::Auto;
    if (text == "12")
        return TimeFormat::Hours12;
    if (text == "24")
        return TimeFormat::Hours24;
    return std::nullopt;
}

std::optional<std::int32_t> parse_whole_number(std::string_view text)
{
    text = trim_white_space(text);
    bool negative = false;
    // Only one sign is taken: "--5" leaves "-5", whose '-' is then refused as a non-digit.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Magnitudes are accumulated in 64 bits and refused once beyond the 32-bit range.
    constexpr std::int64_t limit = std::int64_t { 1 } << 31;
    std::int64_t magnitude = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // The limit is 2^31 rather than INT32_MAX so that "-2147483648" fits. Checking after each
        // digit keeps the 64-bit magnitude from overflowing on long inputs.
        if (magnitude > limit)
            return std::nullopt;
    }
    std::int64_t const value = negative ? -magnitude : magnitude;
    // Only a positive value can still be out of range here: "2147483648" passes the magnitude
    // check but is refused now.
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string debug_form(Rgb color) { return fmt::format("({}, {}, {})", color.r, color.g, color.b); }

std::string debug_form(TimeFormat format)
{
    return std::string { time_format_names.at(static_cast<std::size_t>(format)) };
}

std::string debug_form(OptionValue const& value)
{
    std::string payload = std::visit(
        [](auto const& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, Rgb>)
                return debug_form(v);
            else if constexpr (std::is_same_v<T, TimeFormat>)
                return debug_form(v);
            else
                return fmt::format("{}", v);
        },
        value.payload());
    // The kind name comes from the variant's index, so "Color((0, 204, 0))" pairs the kind's name
    // with the payload's own debug form.
    return fmt::format("{}({})", option_kind_names.at(static_cast<std::size_t>(value.kind())), payload);
}

std::optional<OptionValue> OptionDefinition::parse_value(std::string_view text) const
{
    // The kind comes from the default's variant, so minimum and maximum are consulted only for
    // Number options.
    switch (default_value.kind()) {
    // Unlike the other kinds, Boolean text gets no trimming, so " true" is refused while " 75 "
    // can pass as a Number.
    case OptionKind::Boolean:
        // Exact words only: no trimming, no other case.
        if (text == "true")
            return OptionValue::boolean(true);
        if (text == "false")
            return OptionValue::boolean(false);
        return std::nullopt;
    case OptionKind::Color:
        if (auto const color = parse_color(text))
            return OptionValue::color(*color);
        return std::nullopt;
    case OptionKind::TimeFormat:
        if (auto const format = parse_time_format(text))
            return OptionValue::time_format(*format);
        return std::nullopt;
    case OptionKind::Number:
        // Bounds are inclusive: with a minimum of 50 and a maximum of 100, "100" is accepted and
        // "101" refused.
        if (auto const number = parse_whole_number(text); number && minimum <= *number && *number <= maximum)
            return OptionValue::number(*number);
        return std::nullopt;
    }
    return std::nullopt;
}

std::string OptionDefinition::expected_value_text() const
{
    switch (default_value.kind()) {
    case OptionKind::Boolean:
        return "true or false";
    case OptionKind::Color:
        return "a color like #rrggbb";
    case OptionKind::TimeFormat:
        return "auto, 12 or 24";
    case OptionKind::Number:
        return fmt::format("a whole number from {} to {}", minimum, maximum);
    }
    return {};
}

std::optional<OptionValue> SettingsMap::get(std::string_view name) const
{
    if (auto const it = m_entries.find(name); it != m_entries.end())
        return it->second;
    return std::nullopt;
}

std::optional<bool> SettingsMap::get_boolean(std::string_view name) const
{
    auto const value = get(name);
    // The typed getters give none both for an absent name and for a value of another kind.
    return value ? value->as_boolean() : std::nullopt;
}

std::optional<Rgb> SettingsMap::get_color(std::string_view name) const
{
    auto const value = get(name);
    return value ? value->as_color() : std::nullopt;
}

std::optional<std::int32_t> SettingsMap::get_number(std::string_view name) const
{
    auto const value = get(name);
    return value ? value->as_number() : std::nullopt;
}

std::optional<TimeFormat> SettingsMap::get_time_format(std::string_view name) const
{
    auto const value = get(name);
    return value ? value->as_time_format() : std::nullopt;
}

void SettingsMap::insert(std::string_view name, OptionValue value)
{
    // Finding first lets an existing key be overwritten without building a std::string; emplace
    // alone would keep the old value.
    if (auto const it = m_entries.find(name); it != m_entries.end())
        it->second = value;
    else
        m_entries.emplace(std::string { name }, value);
}

SettingsMap parse_command_line_settings(
    std::span<std::string const> arguments, std::span<OptionDefinition const> definitions)
{
    return parse_command_line_settings(arguments, definitions, log_warning);
}

SettingsMap parse_command_line_settings(std::span<std::string const> arguments,
    std::span<OptionDefinition const> definitions, WarningSink const& warn)
{
    SettingsMap map;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view const argument = arguments[i];
        // Arguments without "--" are skipped, as is an unknown --name; an unknown switch's
        // following argument is then examined as an argument of its own.
        if (argument.size() < 2 || !argument.starts_with("--"))
            continue;
        std::string_view const name = argument.substr(2);
        OptionDefinition const* definition = nullptr;
        for (auto const& candidate : definitions) {
            if (candidate.name == name) {
                definition = &candidate;
                break;
            }
        }
        if (!definition)
            continue;
        // The next argument is this switch's value, whatever it looks like.
        std::optional<OptionValue> value;
        // The next argument is consumed even when it fails to parse, so a bad value is never
        // reread as a switch. A known switch in last place gets no value and only a warning.
        if (i + 1 < arguments.size()) {
            ++i;
            value = definition->parse_value(arguments[i]);
        }
        // A switch given twice keeps its last valid value, since insert overwrites.
        if (value)
            map.insert(definition->name, *value);
        else
            warn(fmt::format("{} needs {}", argument, definition->expected_value_text()));
    }
    return map;
}

SettingsMap merge_settings(SettingsMap stored, SettingsMap command_line)
{
    // Command-line entries win over stored entries of the same name; stored names absent from the
    // command line stay as they were.
    for (auto const& [name, value] : command_line)
        stored.insert(name, value);
    return stored;
}

SettingsMap fill_setting_defaults(SettingsMap map, std::span<OptionDefinition const> definitions)
{
    for (auto const& definition : definitions) {
        // Only missing names get defaults; a present value of another kind than the default's is
        // kept as it is.
        if (!map.contains(definition.name))
            map.insert(definition.name, definition.default_value);
    }
    return map;
}

SettingsMap resolve_auto_time_format(SettingsMap map)
{
    HostSystemLocale locale;
    return resolve_auto_time_format(std::move(map), locale);
}

SettingsMap resolve_auto_time_format(SettingsMap map, SystemLocale& locale)
{
    // Values of other kinds have no time format, which never equals Auto, so they are copied
    // through unchanged. system_time_format is asked again for each Auto value rather than once.
    SettingsMap resolved;
    for (auto const& [name, value] : map) {
        if (value.as_time_format() == TimeFormat::Auto)
            resolved.insert(name, OptionValue::time_format(system_time_format(locale)));
        else
            resolved.insert(name, value);
    }
    return resolved;
}

}

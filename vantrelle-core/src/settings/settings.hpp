#pragma once
// The user's choices as they travel from the host to the engine: option values and their
// text forms, the options a host offers, the settings map, and the steps that complete a
// map (command-line overrides, merging, defaults, the system's clock format).
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantrelle_core::settings {

// A colour of three 8-bit channels; its text form is "#rrggbb".
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend constexpr bool operator==(Rgb, Rgb) = default;
};

enum class TimeFormat : std::uint8_t {
    Auto, // as the system shows the time
    Hours12,
    Hours24,
};

// The variant of an OptionValue; the order is the tag.
enum class OptionKind : std::uint8_t { Boolean, Color, TimeFormat, Number };

// The value of one option or setting: a small copyable tagged value.
class OptionValue {
public:
    using Payload = std::variant<bool, Rgb, TimeFormat, std::int32_t>;

    static constexpr OptionValue boolean(bool value)
    {
        return OptionValue { Payload { std::in_place_index<0>, value } };
    }
    static constexpr OptionValue color(Rgb value)
    {
        return OptionValue { Payload { std::in_place_index<1>, value } };
    }
    static constexpr OptionValue time_format(TimeFormat value)
    {
        return OptionValue { Payload { std::in_place_index<2>, value } };
    }
    static constexpr OptionValue number(std::int32_t value)
    {
        return OptionValue { Payload { std::in_place_index<3>, value } };
    }

    constexpr OptionKind kind() const { return static_cast<OptionKind>(m_payload.index()); }
    constexpr Payload const& payload() const { return m_payload; }

    // Each gives the payload only when the value is of that variant.
    constexpr std::optional<bool> as_boolean() const { return get<0>(); }
    constexpr std::optional<Rgb> as_color() const { return get<1>(); }
    constexpr std::optional<TimeFormat> as_time_format() const { return get<2>(); }
    constexpr std::optional<std::int32_t> as_number() const { return get<3>(); }

    friend constexpr bool operator==(OptionValue const&, OptionValue const&) = default;

private:
    constexpr explicit OptionValue(Payload payload)
        : m_payload(payload)
    {
    }

    template <std::size_t I>
    constexpr std::optional<std::variant_alternative_t<I, Payload>> get() const
    {
        if (auto const* value = std::get_if<I>(&m_payload))
            return *value;
        return std::nullopt;
    }

    Payload m_payload { std::in_place_index<0>, false };
};

// One option that a host offers. The default's variant is the option's kind.
struct OptionDefinition {
    OptionValue default_value = OptionValue::boolean(false);
    std::int32_t minimum = 0; // Number options only
    std::int32_t maximum = 0; // Number options only
    std::string_view name; // map key, registry value name and the --name switch
    std::string_view label; // the settings dialog's caption

    // The text parsed as a value of this option's kind, or none when it is refused.
    std::optional<OptionValue> parse_value(std::string_view text) const;
    // What the option accepts, for messages: "true or false", "a whole number from 50 to 100".
    std::string expected_value_text() const;
};

// Option name to value, ordered by the bytes of the name; a name occurs once.
class SettingsMap {
public:
    using Entries = std::map<std::string, OptionValue, std::less<>>;

    std::optional<OptionValue> get(std::string_view name) const;
    std::optional<bool> get_boolean(std::string_view name) const;
    std::optional<Rgb> get_color(std::string_view name) const;
    std::optional<std::int32_t> get_number(std::string_view name) const;
    std::optional<TimeFormat> get_time_format(std::string_view name) const;

    // Replaces the value of a name that is present.
    void insert(std::string_view name, OptionValue value);

    bool contains(std::string_view name) const { return m_entries.find(name) != m_entries.end(); }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    Entries::const_iterator begin() const { return m_entries.begin(); }
    Entries::const_iterator end() const { return m_entries.end(); }

    friend bool operator==(SettingsMap const&, SettingsMap const&) = default;

private:
    Entries m_entries;
};

// Text forms. All parsing and printing here is independent of the C and C++ locales.
std::optional<Rgb> parse_color(std::string_view text);
std::string format_color(Rgb color); // "#rrggbb", lower case
std::optional<TimeFormat> parse_time_format(std::string_view text);
std::optional<std::int32_t> parse_whole_number(std::string_view text);

// Debug forms for messages: "(0, 204, 0)", "Color((0, 204, 0))", "TimeFormat(Hours12)".
std::string debug_form(Rgb color);
std::string debug_form(TimeFormat format);
std::string debug_form(OptionValue const& value);

// Removes the Unicode white-space characters from both ends of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Receives each warning of the command-line walk; the plain overload logs them.
using WarningSink = std::function<void(std::string_view)>;

// The --name value overrides among the arguments after the program's own name.
SettingsMap parse_command_line_settings(
    std::span<std::string const> arguments, std::span<OptionDefinition const> definitions);
SettingsMap parse_command_line_settings(std::span<std::string const> arguments,
    std::span<OptionDefinition const> definitions, WarningSink const& warn);

// The stored map with every command-line entry put over it.
SettingsMap merge_settings(SettingsMap stored, SettingsMap command_line);
// Every definition's default for a name the map lacks.
SettingsMap fill_setting_defaults(SettingsMap map, std::span<OptionDefinition const> definitions);
// Every TimeFormat Auto replaced by the system's format (asked once per such value).
SettingsMap resolve_auto_time_format(SettingsMap map);

inline constexpr std::string_view log_target = "vantrelle_core::settings";

}

// `{}` of an OptionValue writes its debug form.
template <>
struct fmt::formatter<vantrelle_core::settings::OptionValue> : fmt::formatter<std::string_view> {
    auto format(vantrelle_core::settings::OptionValue const& value, fmt::format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(vantrelle_core::settings::debug_form(value), context);
    }
};

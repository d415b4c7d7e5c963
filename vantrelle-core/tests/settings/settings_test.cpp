/*
 * Tests the settings module. It covers the text parsers for colors, time formats and whole
 * numbers, white-space trimming, debug forms, option definitions, SettingsMap access and order,
 * command-line parsing with its warnings, the merge, fill and resolve pipeline, and host
 * time-format detection. A local table of six definitions is the option set for definition
 * lookups, command-line parsing and default filling. Table-driven loops print the input on
 * failure. Two tests change the process locale or LC_ALL and restore them before they end.
 */
#include "vantrelle-core/src/settings/settings.hpp"
#include "vantrelle-core/src/settings/system.hpp"
#include "vantrelle-core/tests/settings/settings_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

namespace vantrelle_core::settings {
namespace {

using testing::settings_of;

// Only "size" has bounds, and its 50 to 100 range produces the "--size needs a whole number from
// 50 to 100" warnings below. Names absent here, such as "speed", are ignored by the command-line
// parser.
constexpr std::array<OptionDefinition, 6> table {
    OptionDefinition { .default_value = OptionValue::color({ 0, 0, 0 }),
        .name = "backgroundcolor",
        .label = "Background color" },
    OptionDefinition { .default_value = OptionValue::boolean(true), .name = "seconds", .label = "Seconds" },
    OptionDefinition { .default_value = OptionValue::boolean(true), .name = "glass", .label = "Glass" },
    OptionDefinition {
        .default_value = OptionValue::color({ 0, 204, 0 }), .name = "color", .label = "Scope color" },
    OptionDefinition { .default_value = OptionValue::number(90),
        .minimum = 50,
        .maximum = 100,
        .name = "size",
        .label = "Size, %" },
    OptionDefinition {
        .default_value = OptionValue::time_format(TimeFormat::Auto), .name = "clock", .label = "Clock" },
};

// Linear search by name. An unknown name throws, so a misspelt option fails the test instead of
// matching the wrong definition.
OptionDefinition const& definition(std::string_view name)
{
    for (auto const& d : table)
        if (d.name == name)
            return d;
    throw std::logic_error("no such definition");
}

// Runs a check under a German locale (decimal comma) as the process-wide and thread locale.
class GermanLocale {
public:
    // If the locale is not generated, newlocale gives null and nothing is changed, so active()
    // reports false. Both the thread locale (uselocale) and the global C locale (setlocale) are
    // switched, so formatting through either path sees the decimal comma.
    GermanLocale()
    {
        m_locale = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
        if (m_locale) {
            m_previous = uselocale(m_locale);
            // The name returned by setlocale may be overwritten by the next setlocale call, so it
            // is copied into a string first.
            m_previous_c = std::setlocale(LC_ALL, nullptr);
            std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
    }
    // Restores in reverse order and frees the locale only after uselocale has moved the thread off
    // it.
    ~GermanLocale()
    {
        if (m_locale) {
            std::setlocale(LC_ALL, m_previous_c.c_str());
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    bool active() const { return m_locale != static_cast<locale_t>(nullptr); }

private:
    locale_t m_locale = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
    std::string m_previous_c;
};

struct ColorCase {
    std::string_view text;
    std::optional<Rgb> expected;
};

// Cases that parse take six hex digits in either case, with optional leading '#' (even doubled)
// and surrounding blanks. Three or eight digits, a blank after '#', a non-hex digit, empty text
// and a lone '#' all give nullopt.
constexpr ColorCase color_cases[] {
    { "#00CC00", Rgb { 0, 204, 0 } }, { "00cc00", Rgb { 0, 204, 0 } }, { "##00cc00", Rgb { 0, 204, 0 } },
    { "  #00cc00 \t", Rgb { 0, 204, 0 } },
    { "\xc2\xa0#00cc00\xe3\x80\x80", Rgb { 0, 204, 0 } }, // no-break and ideographic spaces
    { "#FfA07a", Rgb { 255, 160, 122 } }, { "#0c0", std::nullopt }, { "#00cc00ff", std::nullopt },
    { "# 00cc00", std::nullopt }, { "#00cc0g", std::nullopt }, { "", std::nullopt }, { "#", std::nullopt },
    { "\xc2#00cc00", std::nullopt }, // a broken sequence is not white space
};

TEST(Color, ParseTable)
{
    for (auto const& c : color_cases)
        EXPECT_EQ(parse_color(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Color, FormatIsLowerCaseAndPadded)
{
    EXPECT_EQ(format_color({ 0, 204, 0 }), "#00cc00");
    EXPECT_EQ(format_color({ 255, 160, 10 }), "#ffa00a");
    // v takes 16 values, 0, 17, …, 255, so both channel ends are covered. For example, v = 17
    // gives (17, 238, 8), formatted "#11ee08" and parsed back.
    for (int v = 0; v < 256; v += 17) {
        Rgb const c { static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
            static_cast<std::uint8_t>(v / 2) };
        EXPECT_EQ(parse_color(format_color(c)), c);
    }
}

TEST(TimeFormatText, ParseTable)
{
    struct Case {
        std::string_view text;
        std::optional<TimeFormat> expected;
    };
    // Only the lowercase words "auto", "12" and "24" are accepted, with surrounding white space
    // trimmed. "012" fails, so the text is matched as a word, not read as a number.
    constexpr Case cases[] {
        { "auto", TimeFormat::Auto },
        { " auto ", TimeFormat::Auto },
        { "12", TimeFormat::Hours12 },
        { "24\n", TimeFormat::Hours24 },
        { "Auto", std::nullopt },
        { "AUTO", std::nullopt },
        { "13", std::nullopt },
        { "", std::nullopt },
        { "012", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_time_format(c.text), c.expected) << '"' << c.text << '"';
}

struct NumberCase {
    std::string_view text;
    std::optional<std::int32_t> expected;
};

// Accepts a single optional sign, any count of leading zeros and surrounding blanks over the full
// int32 range. One past either limit, or a value far beyond it, gives nullopt rather than
// wrapping, as do fractions, exponents, hex and inner spaces.
constexpr NumberCase number_cases[] {
    { "75", 75 }, { "+75", 75 }, { " 75 ", 75 }, { "-12", -12 }, { "0", 0 }, { "-0", 0 },
    { "2147483647", 2147483647 }, { "-2147483648", INT32_MIN }, { "0000000000000000000042", 42 },
    { "2147483648", std::nullopt }, { "-2147483649", std::nullopt }, { "99999999999999999999", std::nullopt },
    { "", std::nullopt }, { "+", std::nullopt }, { "-", std::nullopt }, { "7 5", std::nullopt },
    { "75.0", std::nullopt }, { "75,0", std::nullopt }, { "1e2", std::nullopt }, { "0x10", std::nullopt },
    { "++1", std::nullopt },
    { "\xd9\xa3", std::nullopt }, // an Arabic-Indic digit is not a decimal digit here
};

TEST(WholeNumber, ParseTable)
{
    for (auto const& c : number_cases)
        EXPECT_EQ(parse_whole_number(c.text), c.expected) << '"' << c.text << '"';
}

// With a decimal comma active, any locale-dependent parsing or formatting would change these
// results, so numbers and colors must read and print exactly as in the C locale.
TEST(WholeNumber, SameUnderGermanLocale)
{
    GermanLocale german;
    // The skip returns from the test, and german's destructor still runs.
    if (!german.active())
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this system";
    for (auto const& c : number_cases)
        EXPECT_EQ(parse_whole_number(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(definition("size").expected_value_text(), "a whole number from 50 to 100");
    EXPECT_EQ(debug_form(OptionValue::number(-1234567)), "Number(-1234567)");
    EXPECT_EQ(format_color({ 1, 2, 3 }), "#010203");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly)
{
    // Both ASCII control blanks and multi-byte white space are removed from either end.
    EXPECT_EQ(trim_white_space("\t\n\v\f\r x \xe2\x80\xa8"), "x");
    EXPECT_EQ(trim_white_space("\xe2\x80\x8b"
                               "x"),
        "\xe2\x80\x8b"
        "x"); // zero-width space is not White_Space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space("x\xe2\x80"), "x\xe2\x80"); // a cut sequence stays
    EXPECT_EQ(trim_white_space("\xc0\xa0x"), "\xc0\xa0x"); // an overlong blank is not a blank
}

// Each value prints as its variant name around the payload, and an Rgb prints as a tuple.
TEST(OptionValueText, DebugForms)
{
    EXPECT_EQ(debug_form(OptionValue::color({ 0, 204, 0 })), "Color((0, 204, 0))");
    EXPECT_EQ(debug_form(OptionValue::time_format(TimeFormat::Hours12)), "TimeFormat(Hours12)");
    EXPECT_EQ(debug_form(OptionValue::time_format(TimeFormat::Auto)), "TimeFormat(Auto)");
    EXPECT_EQ(debug_form(OptionValue::time_format(TimeFormat::Hours24)), "TimeFormat(Hours24)");
    EXPECT_EQ(debug_form(OptionValue::number(90)), "Number(90)");
    EXPECT_EQ(debug_form(OptionValue::number(-5)), "Number(-5)");
    EXPECT_EQ(debug_form(OptionValue::boolean(true)), "Boolean(true)");
    EXPECT_EQ(debug_form(OptionValue::boolean(false)), "Boolean(false)");
    // fmt::format of an OptionValue gives the same text as debug_form.
    EXPECT_EQ(fmt::format("[{}]", OptionValue::number(7)), "[Number(7)]");
    EXPECT_EQ(debug_form(Rgb { 255, 0, 16 }), "(255, 0, 16)");
}

TEST(OptionDefinitionText, ParseValueByKind)
{
    struct Case {
        std::string_view option;
        std::string_view text;
        std::optional<OptionValue> expected;
    };
    // Booleans must match exactly, with no trimming, while numbers accept " +75 ". The size bounds
    // are inclusive, so 50 and 100 pass and 49 and 101 fail.
    Case const cases[] {
        { "seconds", "true", OptionValue::boolean(true) },
        { "seconds", "false", OptionValue::boolean(false) },
        { "seconds", "TRUE", std::nullopt },
        { "seconds", "true ", std::nullopt },
        { "seconds", " false", std::nullopt },
        { "seconds", "1", std::nullopt },
        { "color", "#00FF00", OptionValue::color({ 0, 255, 0 }) },
        { "color", "#0f0", std::nullopt },
        { "size", "50", OptionValue::number(50) },
        { "size", "100", OptionValue::number(100) },
        { "size", "49", std::nullopt },
        { "size", "101", std::nullopt },
        { "size", " +75 ", OptionValue::number(75) },
        { "clock", "12", OptionValue::time_format(TimeFormat::Hours12) },
        { "clock", "auto", OptionValue::time_format(TimeFormat::Auto) },
        { "clock", "Auto", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(definition(c.option).parse_value(c.text), c.expected) << c.option << " \"" << c.text << '"';
}

TEST(OptionDefinitionText, ExpectedValueTexts)
{
    EXPECT_EQ(definition("seconds").expected_value_text(), "true or false");
    EXPECT_EQ(definition("color").expected_value_text(), "a color like #rrggbb");
    EXPECT_EQ(definition("clock").expected_value_text(), "auto, 12 or 24");
    EXPECT_EQ(definition("size").expected_value_text(), "a whole number from 50 to 100");
    // With negative bounds, both ends print with their minus sign.
    OptionDefinition const negative {
        .default_value = OptionValue::number(0), .minimum = -10, .maximum = -2, .name = "n"
    };
    EXPECT_EQ(negative.expected_value_text(), "a whole number from -10 to -2");
}

// Each typed getter gives nullopt when the stored variant differs. A second insert of "size"
// replaces the entry, even with another variant, so the count stays at four.
TEST(SettingsMapAccess, TypedGettersCheckTheVariant)
{
    SettingsMap map;
    map.insert("size", OptionValue::number(90));
    map.insert("glass", OptionValue::boolean(false));
    map.insert("color", OptionValue::color({ 1, 2, 3 }));
    map.insert("clock", OptionValue::time_format(TimeFormat::Hours24));
    EXPECT_EQ(map.get_number("size"), 90);
    EXPECT_EQ(map.get_boolean("size"), std::nullopt);
    EXPECT_EQ(map.get_boolean("glass"), false);
    EXPECT_EQ(map.get_color("glass"), std::nullopt);
    EXPECT_EQ(map.get_color("color"), (Rgb { 1, 2, 3 }));
    EXPECT_EQ(map.get_time_format("clock"), TimeFormat::Hours24);
    EXPECT_EQ(map.get_number("clock"), std::nullopt);
    EXPECT_EQ(map.get("missing"), std::nullopt);
    map.insert("size", OptionValue::boolean(true));
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.get("size"), OptionValue::boolean(true));
}

TEST(SettingsMapAccess, OrderedByNameBytes)
{
    SettingsMap map;
    // Iteration is by raw byte order. 'B' (0x42) comes before '_' (0x5F), which comes before 'a'
    // (0x61), a prefix "a" precedes "ab", and the entry starting with byte 0xC3 comes last.
    for (std::string_view name : { "b", "B", "a", "_", "ab", "\xc3\xa9" })
        map.insert(name, OptionValue::number(0));
    std::vector<std::string> names;
    for (auto const& [name, value] : map)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> { "B", "_", "a", "ab", "b", "\xc3\xa9" }));
}

struct CommandLineCase {
    std::vector<std::string> arguments;
    SettingsMap expected;
    std::vector<std::string> warnings;
};

TEST(CommandLine, OverridesTable)
{
    // Only "--" plus the exact lowercase name is an option, and others like "--speed" are skipped
    // without a warning or taking a value. A known option takes the next token even when it begins
    // with "--", so "--size --color #ff0000" warns once and sets no color. A later valid value
    // replaces an earlier one. A later invalid value warns and keeps the earlier one. Warnings
    // read "--<name> needs <expected_value_text>".
    std::vector<CommandLineCase> const cases {
        { { "--size", "75" }, settings_of({ { "size", OptionValue::number(75) } }), {} },
        { { "--size", "49" }, {}, { "--size needs a whole number from 50 to 100" } },
        { { "--size", "101" }, {}, { "--size needs a whole number from 50 to 100" } },
        { { "--size", "+75" }, settings_of({ { "size", OptionValue::number(75) } }), {} },
        { { "--size", " 75 " }, settings_of({ { "size", OptionValue::number(75) } }), {} },
        { { "--size" }, {}, { "--size needs a whole number from 50 to 100" } },
        { { "--size", "--color" }, {}, { "--size needs a whole number from 50 to 100" } },
        { { "--size", "--color", "#ff0000" }, {}, { "--size needs a whole number from 50 to 100" } },
        { { "--seconds", "TRUE" }, {}, { "--seconds needs true or false" } },
        { { "--seconds", "true " }, {}, { "--seconds needs true or false" } },
        { { "--seconds", "false" }, settings_of({ { "seconds", OptionValue::boolean(false) } }), {} },
        { { "--color", "00ff00" }, settings_of({ { "color", OptionValue::color({ 0, 255, 0 }) } }), {} },
        { { "--color", "#00FF00" }, settings_of({ { "color", OptionValue::color({ 0, 255, 0 }) } }), {} },
        { { "--color", "##00ff00" }, settings_of({ { "color", OptionValue::color({ 0, 255, 0 }) } }), {} },
        { { "--color", "#0f0" }, {}, { "--color needs a color like #rrggbb" } },
        { { "--Size", "75" }, {}, {} },
        { { "-size", "75" }, {}, {} },
        { { "--speed", "75" }, {}, {} },
        { { "--speed", "--size", "60" }, settings_of({ { "size", OptionValue::number(60) } }), {} },
        { { "--size", "60", "--size", "70" }, settings_of({ { "size", OptionValue::number(70) } }), {} },
        { { "--size", "60", "--size", "7" }, settings_of({ { "size", OptionValue::number(60) } }),
            { "--size needs a whole number from 50 to 100" } },
        { { "/s", "face.svg", "--", "-", "--glass", "false" },
            settings_of({ { "glass", OptionValue::boolean(false) } }), {} },
        { { "--clock", "12", "--clock" },
            settings_of({ { "clock", OptionValue::time_format(TimeFormat::Hours12) } }),
            { "--clock needs auto, 12 or 24" } },
        { {}, {}, {} },
    };
    for (auto const& c : cases) {
        std::vector<std::string> warnings;
        SettingsMap const map = parse_command_line_settings(
            c.arguments, table, [&](std::string_view warning) { warnings.emplace_back(warning); });
        // Joins the arguments only to label failures.
        std::string joined;
        for (auto const& a : c.arguments)
            joined += a + " ";
        EXPECT_EQ(map, c.expected) << joined;
        EXPECT_EQ(warnings, c.warnings) << joined;
    }
}

TEST(CommandLine, LoggingOverloadGivesTheSameMap)
{
    // The overload without a warning callback still drops the invalid "--glass no" and keeps size
    // 75.
    std::vector<std::string> const arguments { "--size", "75", "--glass", "no" };
    EXPECT_EQ(
        parse_command_line_settings(arguments, table), settings_of({ { "size", OptionValue::number(75) } }));
}

TEST(Pipeline, MergeFillAndResolve)
{
    SettingsMap const stored = settings_of({ { "size", OptionValue::number(60) },
        { "glass", OptionValue::boolean(false) }, { "other", OptionValue::number(3) } });
    SettingsMap const command_line =
        settings_of({ { "size", OptionValue::number(80) }, { "seconds", OptionValue::boolean(false) } });
    // Per name, the command line wins over stored values, and stored names with no command-line
    // entry stay, including the unknown "other".
    SettingsMap const merged = merge_settings(stored, command_line);
    EXPECT_EQ(merged,
        settings_of({ { "size", OptionValue::number(80) }, { "glass", OptionValue::boolean(false) },
            { "seconds", OptionValue::boolean(false) }, { "other", OptionValue::number(3) } }));

    // The four merged names plus the three defaults missing from them, backgroundcolor, color and
    // clock, give 7 entries.
    SettingsMap const filled = fill_setting_defaults(merged, table);
    EXPECT_EQ(filled.get("backgroundcolor"), OptionValue::color({ 0, 0, 0 }));
    EXPECT_EQ(filled.get("color"), OptionValue::color({ 0, 204, 0 }));
    EXPECT_EQ(filled.get("clock"), OptionValue::time_format(TimeFormat::Auto));
    EXPECT_EQ(filled.get("size"), OptionValue::number(80));
    EXPECT_EQ(filled.get("glass"), OptionValue::boolean(false));
    EXPECT_EQ(filled.size(), 7u);

    // A present entry stays, whatever its variant.
    SettingsMap const odd =
        fill_setting_defaults(settings_of({ { "size", OptionValue::boolean(true) } }), table);
    EXPECT_EQ(odd.get("size"), OptionValue::boolean(true));
}

// Returns a fixed answer and counts how often it is asked.
class FakeLocale final : public SystemLocale {
public:
    explicit FakeLocale(std::optional<TimeFormat> answer)
        : m_answer(answer)
    {
    }
    std::optional<TimeFormat> clock_hours() override
    {
        ++calls;
        return m_answer;
    }
    int calls = 0;

private:
    std::optional<TimeFormat> m_answer;
};

TEST(Pipeline, AutoIsResolvedOncePerValue)
{
    SettingsMap const map = settings_of({ { "a", OptionValue::time_format(TimeFormat::Auto) },
        { "b", OptionValue::time_format(TimeFormat::Auto) },
        { "c", OptionValue::time_format(TimeFormat::Hours24) }, { "d", OptionValue::number(5) } });
    FakeLocale twelve { TimeFormat::Hours12 };
    SettingsMap const resolved = resolve_auto_time_format(map, twelve);
    // Two calls, one for each Auto value, a and b. c is already Hours24 and d is a number, so
    // neither asks.
    EXPECT_EQ(twelve.calls, 2);
    EXPECT_EQ(resolved,
        settings_of({ { "a", OptionValue::time_format(TimeFormat::Hours12) },
            { "b", OptionValue::time_format(TimeFormat::Hours12) },
            { "c", OptionValue::time_format(TimeFormat::Hours24) }, { "d", OptionValue::number(5) } }));

    FakeLocale failing { std::nullopt };
    SettingsMap const fallback = resolve_auto_time_format(map, failing);
    EXPECT_EQ(failing.calls, 2);
    // When the locale has no answer, Auto falls back to Hours24.
    EXPECT_EQ(fallback.get_time_format("a"), TimeFormat::Hours24);

    FakeLocale unused { TimeFormat::Hours12 };
    resolve_auto_time_format(settings_of({ { "x", OptionValue::boolean(true) } }), unused);
    // A map with no time-format values never asks the locale.
    EXPECT_EQ(unused.calls, 0);
}

TEST(SystemTimeFormat, NeverAuto)
{
    FakeLocale odd { TimeFormat::Auto };
    // An Auto answer from the locale is not passed through but becomes Hours24.
    EXPECT_EQ(system_time_format(odd), TimeFormat::Hours24);
    TimeFormat const host = system_time_format();
    EXPECT_TRUE(host == TimeFormat::Hours12 || host == TimeFormat::Hours24);
}

TEST(SystemTimeFormat, HostReadsTheUserLocale)
{
    // The getenv pointer may not survive setenv, so its text is copied before LC_ALL is changed.
    char const* saved = std::getenv("LC_ALL");
    std::string const previous = saved ? saved : "";
    ::setenv("LC_ALL", "xx_XX.UTF-8", 1); // no such locale: the system cannot say
    EXPECT_EQ(HostSystemLocale {}.clock_hours(), std::nullopt);
    ::setenv("LC_ALL", "C", 1);
    // The C locale reports a 24-hour clock.
    EXPECT_EQ(HostSystemLocale {}.clock_hours(), TimeFormat::Hours24);
    if (saved)
        ::setenv("LC_ALL", previous.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST(SystemTimeFormat, Patterns)
{
    // In Windows patterns, "tt" marks a 12-hour clock, and a single 'T' does not.
    EXPECT_EQ(time_format_of_windows_pattern("h:mm:ss tt"), TimeFormat::Hours12);
    EXPECT_EQ(time_format_of_windows_pattern("HH:mm:ss"), TimeFormat::Hours24);
    EXPECT_EQ(time_format_of_windows_pattern("HH:mm:ss T"), TimeFormat::Hours24);
    EXPECT_EQ(time_format_of_windows_pattern("tt h:mm"), TimeFormat::Hours12);

    struct Case {
        std::string_view pattern;
        TimeFormat expected;
    };
    // In POSIX patterns, %I, %l, %p, %P and %r mean 12 hours, including with the '-' and 'O'
    // modifiers. "%%p" is a literal, and letters without '%' do not count. Empty text and a lone
    // '%' default to Hours24.
    constexpr Case cases[] {
        { "%H:%M:%S", TimeFormat::Hours24 },
        { "%I:%M:%S %p", TimeFormat::Hours12 },
        { "%r", TimeFormat::Hours12 },
        { "%l:%M %P", TimeFormat::Hours12 },
        { "%T", TimeFormat::Hours24 },
        { "%%p %H", TimeFormat::Hours24 },
        { "%-I:%M", TimeFormat::Hours12 },
        { "%OI", TimeFormat::Hours12 },
        { "%", TimeFormat::Hours24 },
        { "", TimeFormat::Hours24 },
        { "p I l", TimeFormat::Hours24 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(time_format_of_posix_pattern(c.pattern), c.expected) << c.pattern;
}

}
}

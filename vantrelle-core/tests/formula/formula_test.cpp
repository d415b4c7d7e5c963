/*
 * Tests the clock-face formula language. A source is rewritten so that `$name` becomes `__name`,
 * word operators become symbols and six-digit `#` colours become quoted strings. It is then
 * compiled with the face's options bound as variables and evaluated against an optional
 * `ClockTime` whose fields hide options of the same name. `ValueExpression` wraps a compiled
 * formula: `create` compiles it and tries it once, and every message is prefixed with the quoted
 * source, cut to about 200 bytes. Other tests check that cached results match a fresh tree walk,
 * and that deep or wide formulas overflow the in-place evaluation buffers without changing the
 * result.
 */
#include "vantrelle-core/src/metadata/formula/color.hpp"
#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/src/metadata/formula/sumwright.hpp"
#include "vantrelle-core/tests/settings/settings_support.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

namespace vantrelle_core::metadata::formula {
namespace {

using settings::OptionValue;
using settings::SettingsMap;
using settings::TimeFormat;
using settings::testing::settings_of;
using sumwright::EvalError;
using sumwright::Value;

// Options shared by most tests. `clock` (12-hour) becomes the integer 12, and `hour` 7 is only
// seen when no time is given, because a clock's hour hides it.
SettingsMap const face_options = settings_of({
    { "glass", OptionValue::boolean(true) },
    { "seconds", OptionValue::boolean(false) },
    { "color", OptionValue::color({ 0, 204, 0 }) },
    { "size", OptionValue::number(90) },
    { "flag", OptionValue::boolean(true) },
    { "hour", OptionValue::number(7) },
    { "clock", OptionValue::time_format(TimeFormat::Hours12) },
});

TEST(Rewrite, Table)
{
    struct Case {
        std::string_view source;
        std::string_view rewritten;
    };
    // Lowercase word operators that stand alone become padded symbols; uppercase ones,
    // `$`-prefixed ones and ones inside words such as `x_and` are kept. Only `#` plus exactly six
    // hex digits is quoted and lowercased, so `#abc`, eight digits and non-hex are left alone.
    // Quoted text, including escaped quotes and an unclosed tail, is copied untouched. A lone `$`
    // still becomes `__`.
    constexpr Case cases[] {
        { "$hour12 * 30 + $minute / 2", "__hour12 * 30 + __minute / 2" },
        { "$second lt 30 and not $flag", "__second  <  30  &&   !  __flag" },
        { "NOT $flag", "NOT __flag" },
        { "LT AND", "LT AND" },
        { "hour", "hour" },
        { "#FF8800", "\"#ff8800\"" },
        { "#abc", "#abc" },
        { "#ff880080", "#ff880080" },
        { "#ff88zz", "#ff88zz" },
        { "#ff8800_x", "\"#ff8800\"_x" },
        { "#", "#" },
        { "mix(#ff0000, #0000ff, 0.5)", "mix(\"#ff0000\", \"#0000ff\", 0.5)" },
        { "\"$x\"", "\"$x\"" },
        { "\"a\\\"$x and\" and $y", "\"a\\\"$x and\"  &&  __y" },
        { "\"open $x", "\"open $x" },
        { "$and", "__and" },
        { "_and", "_ && " },
        { "x_and", "x_and" },
        { "2le3", "2le3" },
        { "2le 3", "2 <=  3" },
        { "$", "__" },
        { "not$x", " ! __x" },
        { "math::abs(-1) or gt", "math::abs(-1)  ||   > " },
        { "$hour:x", "__hour:x" },
        { "\xc3\xa9t\xc3\xa9 le $x", "\xc3\xa9t\xc3\xa9  <=  __x" },
        { "", "" },
    };
    // The source goes into the failure text so that a mismatch names its row.
    for (auto const& c : cases)
        EXPECT_EQ(rewrite_formula(c.source), c.rewritten) << c.source;
}

TEST(Rewrite, IdentifierRun)
{
    std::string out = ">";
    // The call starts at index 2 and returns how many characters it took: 11 for `math::abs_1`,
    // since `:` and `_` count and `+` stops it. It appends them to `out`, keeping the `>` already
    // there.
    EXPECT_EQ(take_identifier_chars("a math::abs_1+x", 2, out), 11u);
    EXPECT_EQ(out, ">math::abs_1");
    // Zero comes back both when the first character is not part of an identifier and when the
    // start is at the end; the next check shows `out` is left unchanged in both cases.
    EXPECT_EQ(take_identifier_chars("a+", 1, out), 0u);
    EXPECT_EQ(take_identifier_chars("ab", 2, out), 0u);
    EXPECT_EQ(out, ">math::abs_1");
}

TEST(Variables, FromOptionsInNameOrder)
{
    // Hours12 maps to 12 and both Hours24 and Auto map to 24. The colour 255,136,0 becomes the
    // lowercase text `#ff8800`, and numbers become integers, sign kept.
    SettingsMap const options = settings_of({
        { "size", OptionValue::number(-90) },
        { "a12", OptionValue::time_format(TimeFormat::Hours12) },
        { "a24", OptionValue::time_format(TimeFormat::Hours24) },
        { "auto", OptionValue::time_format(TimeFormat::Auto) },
        { "color", OptionValue::color({ 255, 136, 0 }) },
        { "b", OptionValue::boolean(true) },
    });
    FormulaVariables variables;
    options_to_variables(options, variables);
    // The expected list is sorted by name, whatever order the options were inserted in, and its
    // names carry no `__` prefix.
    FormulaVariables const expected {
        { "a12", Value::of_int(12) },
        { "a24", Value::of_int(24) },
        { "auto", Value::of_int(24) },
        { "b", Value::of_boolean(true) },
        { "color", Value::of_string("#ff8800") },
        { "size", Value::of_int(-90) },
    };
    EXPECT_EQ(variables, expected);
}

TEST(Describe, Errors)
{
    // A `__`-prefixed name is shown with `$` again; a bare `__` shows as a lone `$`.
    EXPECT_EQ(describe_eval_error(EvalError::VariableNotBound { "__hours" }), "unknown variable $hours");
    EXPECT_EQ(describe_eval_error(EvalError::VariableNotBound { "__" }), "unknown variable $");
    // Names without the prefix get the hint about `$`, even `_`, which is one underscore short.
    EXPECT_EQ(describe_eval_error(EvalError::VariableNotBound { "hour" }),
        "unknown name hour: variables are written with $, such as $hour");
    EXPECT_EQ(describe_eval_error(EvalError::VariableNotBound { "_" }),
        "unknown name _: variables are written with $, such as $hour");
    EXPECT_EQ(describe_eval_error(EvalError::FunctionNotBound { "__f" }),
        "Function identifier is not bound to anything by context: \"$f\".");
    // Each `__` pair turns into `$`: four underscores give `$$`, and three give `$_`.
    EXPECT_EQ(describe_eval_error(EvalError::Custom { "a____b___c" }), "Error: a$$b$_c");
    // String operands are quoted in the divide message and also have `__` turned back into `$`.
    EXPECT_EQ(describe_eval_error(EvalError::DivideError { Value::of_string("__x"), Value::of_int(0) }),
        "Error dividing \"$x\" / 0");
}

TEST(Compile, Errors)
{
    struct Case {
        std::string_view source;
        std::string_view message;
    };
    // These messages come from the parser unchanged, apart from the inline-comment one, which has
    // an `Error: ` prefix.
    constexpr Case cases[] {
        { "\"abc", "Found an unmatched double quote '\"'" },
        { "1 & 2", "Found a partial token '&' that should not be followed by ' '." },
        { "(1", "Found an unmatched opening parenthesis '('." },
        { "1)", "Found an unmatched closing parenthesis ')'." },
        { "2 3", "Tried to append a node to a leaf node." },
        { "/*", "Error: unmatched inline comment" },
        { "\"\\n\"", "Illegal escape sequence: \\n" },
    };
    for (auto const& c : cases) {
        auto const compiled = compile_formula(c.source, face_options);
        ASSERT_FALSE(compiled.has_value()) << c.source;
        EXPECT_EQ(compiled.error(), c.message) << c.source;
    }
    // A trailing `&` gets a different message from `& ` followed by more input.
    EXPECT_FALSE(compile_formula("1 &", face_options).has_value());
    EXPECT_EQ(compile_formula("1 &", face_options).error(),
        "Found a partial token '&' that should be followed by another partial token.");
}

TEST(Compile, KeepsVariables)
{
    auto const compiled = compile_formula("$size", face_options);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    // Every option is bound, not only the one the formula reads.
    EXPECT_EQ((*compiled)->variables().size(), face_options.size());
    // `clock` sorts first among the seven option names, and its value is 12 from Hours12.
    EXPECT_EQ((*compiled)->variables().front().first, "clock");
    EXPECT_EQ((*compiled)->variables().front().second, Value::of_int(12));
}

struct EvalCase {
    std::string_view source;
    // No time means the clock variables are unbound and the `hour` option shows through.
    std::optional<ClockTime> time;
    std::expected<FormulaValue, std::string> expected;
};

std::expected<FormulaValue, std::string> fails(std::string_view message)
{
    return std::unexpected(std::string { message });
}
FormulaValue number(double x) { return FormulaValue::number(x); }
FormulaValue color(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return FormulaValue::color({ r, g, b });
}

// Seconds and milliseconds default to zero, so `at(10, 30)` is exactly half past ten.
constexpr ClockTime at(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0, std::uint32_t ms = 0)
{
    return { h, m, s, ms };
}

TEST(Evaluate, Table)
{
    // Worked rows: at 10:30, `$hour * 30 + $minute * 0.5` gives 300 + 15 = 315. At 10:30:15,
    // `$minute * 6 + $second * 0.1` gives 180 + 1.5 = 181.5. At 0:00:07.500, `7 % 4 = 3`, then 3 *
    // 1000 + 500 = 3500, and 3500 * 0.09 = 315. `$hour12` maps 0 and 12 to 12 and 13 to 1. Writing
    // `__size` directly reaches the same variable as `$size`.
    std::vector<EvalCase> const cases {
        { "$hour12", at(0, 0), number(12) },
        { "$hour", at(0, 0), number(0) },
        { "$hour12", at(1, 0), number(1) },
        { "$hour12", at(12, 0), number(12) },
        { "$hour12", at(13, 5), number(1) },
        { "$hour12", at(23, 59), number(11) },
        { "$hour * 30 + $minute * 0.5", at(10, 30), number(315) },
        { "$minute * 6 + $second * 0.1", at(10, 30, 15), number(181.5) },
        { "($second % 4 * 1000 + $millisecond) * 0.09", at(0, 0, 7, 500), number(315) },
        { "$millisecond", at(0, 0, 0, 999), number(999) },
        { "$hour", std::nullopt, number(7) }, // the option shows without a time
        { "$hour", at(3, 0), number(3) }, // and is hidden by the clock with one
        { "$minute", std::nullopt, fails("unknown variable $minute") },
        { "$size / 2", std::nullopt, number(45) },
        { "$clock", std::nullopt, number(12) },
        { "$glass and not $seconds", std::nullopt, FormulaValue::boolean(true) },
        { "$second lt 30 and not $flag", at(0, 0, 10), FormulaValue::boolean(false) },
        { "$color", std::nullopt, color(0, 204, 0) },
        { "darken(#ff8000, 0.5)", std::nullopt, color(128, 64, 0) },
        { "darken(#ff8000, 2)", std::nullopt, color(0, 0, 0) },
        { "lighten(#ff8000, -1)", std::nullopt, color(255, 128, 0) },
        { "lighten(#000000, 0.25)", std::nullopt, color(64, 64, 64) },
        { "mix(#ff0000, #0000ff, 0.5)", std::nullopt, color(128, 0, 128) },
        { "mix(mix(#ff0000, #0000ff, 0.5), #ffffff, 0.5)", std::nullopt, color(192, 128, 192) },
        { "mix($color, #ffffff, 1)", std::nullopt, color(255, 255, 255) },
        { "mix(#ff0000, #0000ff, 0 / 0.0)", std::nullopt, color(0, 0, 0) },
        { "darken(#ff8000)", std::nullopt, fails("Error: write darken(color, share)") },
        { "mix(#ff0000, 0.5)", std::nullopt, fails("Error: write mix(color, color, share)") },
        { "darken(0.5, #ff8000)", std::nullopt, fails("Error: write darken(color, share)") },
        { "darken(#ff8000, true)", std::nullopt, fails("Error: write darken(color, share)") },
        { "lighten()", std::nullopt, fails("Error: write lighten(color, share)") },
        { "lighten(\"ff8000\", 1)", std::nullopt, fails("Error: write lighten(color, share)") },
        { "darken(#abc, 0.5)", std::nullopt,
            fails("unknown name #abc: variables are written with $, such as $hour") },
        { "blend(1)", std::nullopt,
            fails("Function identifier is not bound to anything by context: \"blend\".") },
        { "\"#FF8000\"", std::nullopt, color(255, 128, 0) },
        { "\"##ff0000\"", std::nullopt, color(255, 0, 0) },
        { "\"ff8000\"", std::nullopt, fails("gives the text \"ff8000\", not a value") },
        { "\" #ff8000\"", std::nullopt, fails("gives the text \" #ff8000\", not a value") },
        { "\"a\\\"b\"", std::nullopt, fails("gives the text \"a\\\"b\", not a value") },
        { "\"\"", std::nullopt, fails("gives the text \"\", not a value") },
        { "(1, 2)", std::nullopt, fails("gives no value") },
        { "", std::nullopt, fails("gives no value") },
        { "hour", at(0, 0), fails("unknown name hour: variables are written with $, such as $hour") },
        { "$", at(0, 0), fails("unknown variable $") },
        { "$hours", at(0, 0), fails("unknown variable $hours") },
        { "60 / $minute", at(0, 0), fails("Error dividing 60 / 0") },
        { "60 / ($minute + 1)", at(0, 0), number(60) },
        { "1 + true", std::nullopt,
            fails("Expected a Value::Number or a Value::String, but got Boolean(true).") },
        { "math::abs(-2.5)", std::nullopt, number(2.5) },
        { "$x = 1", std::nullopt, fails("Cannot manipulate context") },
        { "__size", std::nullopt, number(90) },
    };
    // Every row must compile, so each failure here comes from evaluation, not from parsing.
    for (auto const& c : cases) {
        auto const compiled = compile_formula(c.source, face_options);
        ASSERT_TRUE(compiled.has_value()) << c.source << ": " << compiled.error();
        // A null pointer stands for "no time", which leaves `$minute` and the other clock
        // variables unbound.
        auto const result = (*compiled)->evaluate(c.time ? &*c.time : nullptr);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << c.source << ": " << result.error();
            // The values are compared through their debug text, which shows both the kind and the
            // payload.
            EXPECT_EQ(debug_form(*result), debug_form(*c.expected)) << c.source;
        } else {
            // On an unexpected success, the value that came back is printed.
            ASSERT_FALSE(result.has_value()) << c.source << " gave " << debug_form(*result);
            EXPECT_EQ(result.error(), c.expected.error()) << c.source;
        }
    }
}

TEST(Evaluate, UsesVariable)
{
    struct Case {
        std::string_view source;
        std::string_view name;
        bool expected;
    };
    // Names are given without `$`. Only `$name` tokens read as variables count, including the
    // target of an assignment. Quoted text, bare words, longer names such as `$millisecond2` and
    // function names do not. A lone `$` counts as the empty name.
    constexpr Case cases[] {
        { "$hour * 30 + $minute * 0.5", "minute", true },
        { "$hour * 30 + $minute * 0.5", "millisecond", false },
        { "($second % 4 * 1000 + $millisecond) * 0.09", "millisecond", true },
        { "math::abs(math::abs($millisecond))", "millisecond", true },
        { "1; 2, ($x = 3)", "x", true },
        { "\"$millisecond\"", "millisecond", false },
        { "millisecond", "millisecond", false },
        { "$millisecond2", "millisecond", false },
        { "$m", "millisecond", false },
        { "__m()", "m", false }, // a function name does not count
        { "", "", false },
        { "$", "", true },
    };
    for (auto const& c : cases) {
        auto const compiled = compile_formula(c.source, face_options);
        ASSERT_TRUE(compiled.has_value()) << c.source;
        EXPECT_EQ((*compiled)->uses_variable(c.name), c.expected) << c.source << " / " << c.name;
    }
}

TEST(Colors, MixRoundsHalvesAwayFromZero)
{
    std::array<Rgb, 2> const red_blue { Rgb { 255, 0, 0 }, Rgb { 0, 0, 255 } };
    // 255 * 0.5 = 127.5, which rounds away from zero to 128 in both the red and blue channels.
    EXPECT_EQ(mix_colors(ColorFunction::Mix, red_blue, 0.5), (Rgb { 128, 0, 128 }));
    EXPECT_EQ(mix_colors(ColorFunction::Mix, red_blue, 0.0), (Rgb { 255, 0, 0 }));
    EXPECT_EQ(mix_colors(ColorFunction::Mix, red_blue, 1.0), (Rgb { 0, 0, 255 }));
    // An infinite share ends on the second colour and a negative infinite share on the first, so
    // the share is clamped.
    EXPECT_EQ(mix_colors(ColorFunction::Mix, red_blue, INFINITY), (Rgb { 0, 0, 255 }));
    EXPECT_EQ(mix_colors(ColorFunction::Mix, red_blue, -INFINITY), (Rgb { 255, 0, 0 }));
    // Darken scales each channel toward zero: 255→128, 128→64, and 1→0.5, which rounds to 1.
    EXPECT_EQ(
        mix_colors(ColorFunction::Darken, std::array { Rgb { 255, 128, 1 } }, 0.5), (Rgb { 128, 64, 1 }));
    EXPECT_EQ(mix_colors(ColorFunction::Lighten, std::array { Rgb { 0, 0, 0 } }, 0.25), (Rgb { 64, 64, 64 }));
    // A NaN share gives black rather than keeping the input colour.
    EXPECT_EQ(mix_colors(ColorFunction::Lighten, std::array { Rgb { 1, 2, 3 } }, NAN), (Rgb { 0, 0, 0 }));
}

TEST(Colors, CollectArguments)
{
    // A leading `#` may be doubled and hex case is ignored.
    std::vector<Value> const good { Value::of_string("#FF0000"), Value::of_string("##00ff00") };
    auto const colors = collect_color_arguments(good);
    ASSERT_TRUE(colors.has_value());
    EXPECT_EQ(*colors, (std::vector<Rgb> { { 255, 0, 0 }, { 0, 255, 0 } }));
    // A missing `#`, empty text, a leading space, four digits, a number or an empty value each
    // fail the whole list, even after a good first colour.
    for (Value const& bad : { Value::of_string("ff0000"), Value::of_string(""), Value::of_string(" #ff0000"),
             Value::of_string("#ff00"), Value::of_int(1), Value::empty() }) {
        std::vector<Value> const values { Value::of_string("#000000"), bad };
        EXPECT_FALSE(collect_color_arguments(values).has_value()) << bad.debug();
    }
    // No arguments give an empty list, not an error.
    EXPECT_TRUE(collect_color_arguments(std::vector<Value> {})->empty());
}

TEST(ValueExpressionTest, MessagesQuoteTheSource)
{
    struct Case {
        std::string_view source;
        std::string_view message;
    };
    // Evaluation failures say `fails`, and compile failures say `does not parse`. `create`
    // evaluates once with the clock at zero, so `60 / $minute` and `0 % 0` already fail here.
    // Uppercase `NOT` is left as a call to an unbound function.
    constexpr Case cases[] {
        { "NOT $flag",
            "formula 'NOT $flag' fails: Function identifier is not bound to anything by context: \"NOT\"." },
        { "hour", "formula 'hour' fails: unknown name hour: variables are written with $, such as $hour" },
        { "\"$x\"", "formula '\"$x\"' fails: gives the text \"$x\", not a value" },
        { "$hours", "formula '$hours' fails: unknown variable $hours" },
        { "60 / $minute", "formula '60 / $minute' fails: Error dividing 60 / 0" },
        { "$minute % $second", "formula '$minute % $second' fails: Error modulating 0 % 0" },
        { "\"open", "formula '\"open' does not parse: Found an unmatched double quote '\"'" },
        { "$a & $b",
            "formula '$a & $b' does not parse: Found a partial token '&' that should not be followed by ' "
            "'." },
        { "(1, 2)", "formula '(1, 2)' fails: gives no value" },
    };
    for (auto const& c : cases) {
        auto const expression = ValueExpression::create(c.source, face_options);
        ASSERT_FALSE(expression.has_value()) << c.source;
        EXPECT_EQ(expression.error(), c.message);
    }
}

// A formula's text, and values and names from it, are quoted in a message at most a couple of
// hundred bytes long, with the whole size after the cut.
TEST(ValueExpressionTest, LongSourcesAreQuotedCut)
{
    // 300 bytes is past the cut: only the first 200 bytes of quoted text are kept, followed by an
    // ellipsis and the full size.
    std::string const long_name(300, 'q');
    std::string const long_text(300, 'x');
    struct Case {
        std::string source;
        std::string message;
    };
    // Each cut keeps 200 bytes of what is quoted. `"` plus 199 `a` out of 16,777,216 bytes. `$`
    // plus 199 `q` out of 301. `floor("` (7 bytes) plus 193 `x` out of 7 + 300 + 2 = 309.
    // `String("` (8 bytes) plus 192 `x` out of 310. Sizes are written with thousands separators.
    Case const cases[] {
        { "\"" + std::string(16'777'215, 'a'),
            "formula '\"" + std::string(199, 'a')
                + "\u2026 (16,777,216 bytes)' does not parse: Found an unmatched double quote '\"'" },
        { "$" + long_name,
            "formula '$" + std::string(199, 'q') + "\u2026 (301 bytes)' fails: unknown variable $"
                + std::string(200, 'q') + "\u2026 (300 bytes)" },
        { long_name,
            "formula '" + std::string(200, 'q') + "\u2026 (300 bytes)' fails: unknown name "
                + std::string(200, 'q') + "\u2026 (300 bytes): variables are written with $, such as $hour" },
        { "\"" + long_text + "\"",
            "formula '\"" + std::string(199, 'x') + "\u2026 (302 bytes)' fails: gives the text \""
                + std::string(199, 'x') + "\u2026 (302 bytes), not a value" },
        { "floor(\"" + long_text + "\")",
            "formula 'floor(\"" + std::string(193, 'x') + "\u2026 (309 bytes)' fails: Expected a Value::Float or "
                + "Value::Int, but got String(\"" + std::string(192, 'x') + "\u2026 (310 bytes)." },
    };
    for (auto const& c : cases) {
        auto const expression = ValueExpression::create(c.source, face_options);
        // Only the start of the source is printed, because the first row is 16 MB long.
        ASSERT_FALSE(expression.has_value()) << c.source.substr(0, 20);
        EXPECT_EQ(expression.error(), c.message);
    }
}

TEST(ValueExpressionTest, PassesAtMidnightFailsLater)
{
    // `create` succeeds because at midnight 60 / (0 − 30) = −2; it is the later times that fail.
    auto const expression = ValueExpression::create("60 / ($minute - 30)", face_options);
    ASSERT_TRUE(expression.has_value()) << expression.error();
    ClockTime const half_past = at(10, 30);
    EXPECT_EQ(expression->evaluate(&half_past).error(),
        "formula '60 / ($minute - 30)' fails: Error dividing 60 / 0");
    // A failed evaluation gives 0 as a number, not an error.
    EXPECT_EQ(expression->evaluate_number(&half_past), 0.0f);
    ClockTime const quarter_to = at(10, 45);
    // At 10:45, 60 / (45 − 30) = 4.
    EXPECT_EQ(expression->evaluate_number(&quarter_to), 4.0f);
    EXPECT_EQ(expression->evaluate(nullptr).error(),
        "formula '60 / ($minute - 30)' fails: unknown variable $minute");
}

TEST(ValueExpressionTest, EvaluateNumber)
{
    ClockTime const noon = at(12, 0);
    struct Case {
        std::string_view source;
        float expected;
    };
    // Booleans give 1 or 0 and a colour gives 0. Doubles are narrowed to float: 1e300 becomes
    // infinity, and 3.4028235e38 lands on the largest finite float. At noon, `$hour - 12` is 0,
    // and `$hour / 0.0 + 1` is infinity.
    constexpr Case cases[] {
        { "$glass", 1.0f },
        { "$seconds", 0.0f },
        { "$color", 0.0f },
        { "$size", 90.0f },
        { "0.1", 0.1f },
        { "$hour / 0.0 + 1", INFINITY },
        { "1e300", INFINITY },
        { "-1e300", -INFINITY },
        { "3.4028235e38", 3.4028234663852886e38f },
        { "$hour - 12", 0.0f },
    };
    for (auto const& c : cases) {
        auto const expression = ValueExpression::create(c.source, face_options);
        ASSERT_TRUE(expression.has_value()) << expression.error();
        EXPECT_EQ(expression->evaluate_number(&noon), c.expected) << c.source;
    }
    // NaN is checked on its own because it never compares equal to itself.
    auto const nan = ValueExpression::create("0 / 0.0", face_options);
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(nan->evaluate_number(&noon)));
}

TEST(ValueExpressionTest, CopiesShareTheCompiledFormula)
{
    std::optional<ValueExpression> original = ValueExpression::create("$second * 6", face_options).value();
    ValueExpression const copy = *original;
    // A copy holds the same compiled formula object, so it stays usable after the original is
    // destroyed.
    EXPECT_EQ(copy.formula().get(), original->formula().get());
    original.reset();
    ClockTime const time = at(1, 2, 3);
    // 3 seconds * 6 = 18.
    EXPECT_EQ(copy.evaluate_number(&time), 18.0f);
    EXPECT_EQ(copy.debug_form(), "ValueExpression(\"$second * 6\")");
    EXPECT_EQ(copy.source(), "$second * 6");
    // The debug form escapes the source's quotes and backslashes: each `"` becomes `\"`, and each
    // `\"` becomes `\\\"`.
    EXPECT_EQ(ValueExpression::create("\"a\\\"b\" == \"\" or $glass", face_options).value().debug_form(),
        "ValueExpression(\"\\\"a\\\\\\\"b\\\" == \\\"\\\" or $glass\")");
    EXPECT_TRUE(copy.formula()->uses_variable("second"));
}

TEST(ValueExpressionTest, EvaluatesFromSeveralThreads)
{
    ValueExpression const expression =
        ValueExpression::create("mix($color, #ffffff, $second / 60.0)", face_options).value();
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the threads never write to a shared counter.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // 600 evaluations per thread, with seconds cycling 0 to 59; any error or non-colour
            // result counts as a mismatch.
            for (std::uint32_t s = 0; s < 600; ++s) {
                ClockTime const time = at(0, 0, s % 60);
                auto const value = expression.evaluate(&time);
                if (!value || !value->color_if())
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(ValueExpressionTest, SameUnderGermanLocale)
{
    locale_t const german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!german)
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this system";
    // The name is copied because the string `setlocale` returns can be overwritten by the next
    // call.
    std::string const previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Both the global and the thread locale are switched, so the formula sees German number
    // formatting either way.
    locale_t const old = uselocale(german);
    auto const expression = ValueExpression::create("$size * 0.5 + 1.25e1", face_options);
    auto const failing = ValueExpression::create("\"0,5\"", face_options);
    auto const number_text = compile_formula("2.5", face_options).value()->evaluate(nullptr);
    auto const float_message = ValueExpression::create("!1.5e-1", face_options);
    auto const narrowed =
        ValueExpression::create("$second + 0.25", face_options).value().evaluate_number(nullptr);
    // The locales are restored before any assertion, so a failing `ASSERT` cannot leave the
    // process in the German locale.
    uselocale(old);
    std::setlocale(LC_ALL, previous.c_str());
    freelocale(german);
    ASSERT_TRUE(expression.has_value()) << expression.error();
    // 90 * 0.5 + 12.5 = 57.5: the `.` decimal point and the exponent parse the same way under a
    // comma locale.
    EXPECT_EQ(expression->evaluate_number(nullptr), 57.5f);
    EXPECT_EQ(failing.error(), "formula '\"0,5\"' fails: gives the text \"0,5\", not a value");
    EXPECT_EQ(debug_form(number_text.value()), "Number(2.5)");
    EXPECT_EQ(
        float_message.error(), "formula '!1.5e-1' fails: Expected a Value::Boolean, but got Float(0.15).");
    EXPECT_EQ(narrowed, 0.0f); // no clock without a time: the failure gives 0
}

}
}

namespace vantrelle_core::metadata::formula {
namespace {

// The value or the error is folded into one string, so a single equality check covers both
// outcomes.
std::string outcome(std::expected<FormulaValue, std::string> const& result)
{
    return result ? debug_form(*result) : "error: " + result.error();
}

// The cached result of a formula that reads no clock variable must be what the tree gives, value
// or message, with and without a time; clock formulas go through the tree at every instant.
TEST(Evaluate, CachedResultsAgreeWithTheTree)
{
    // `big` and `small` sit at the 32-bit limits, so their products overflow 64-bit integers.
    // `second` shares its name with a clock variable, so the clock's value hides it only when a
    // time is given.
    SettingsMap const options = settings_of({
        { "big", OptionValue::number(INT32_MAX) },
        { "small", OptionValue::number(INT32_MIN) },
        { "on", OptionValue::boolean(true) },
        { "tint", OptionValue::color({ 1, 2, 3 }) },
        { "second", OptionValue::number(99) },
        { "clock", OptionValue::time_format(TimeFormat::Hours24) },
    });
    // The sources cover integer and float arithmetic, overflow, NaN and infinity comparisons, type
    // mismatches, a missing variable, tuples, sequences, assignment and rewritten word operators.
    // Some read no clock variable and some do.
    constexpr std::string_view sources[] {
        "$hour * 30 + $minute * 0.5",
        "$minute * 6 + $second * 0.1",
        "$second * 6",
        "($second % 4 * 1000 + $millisecond) * 0.09",
        "0",
        "$on",
        "$tint",
        "$big",
        "$hour12",
        "$hour - $minute",
        "-$hour",
        "-($hour * 0.0)",
        "$hour / $minute",
        "$hour % $minute",
        "$hour / ($minute * 1.0)",
        "$hour % ($minute * 1.0)",
        "$second ^ 2",
        "2 ^ -$second",
        "$big * $big * $big * $minute",
        "$small * $small * $small * $small * $second",
        "-(-9223372036854775807 - 1 + $second * 0)",
        "9223372036854775807 + $second",
        "$hour == 0",
        "$hour == 0.0",
        "$hour != $minute",
        "$hour < 12.5",
        "$hour >= $minute",
        "$hour <= $minute and $on",
        "$hour > 3 or not $on",
        "$on + $hour",
        "$on < $hour",
        "!$hour",
        "$hour and $on",
        "$on == $on",
        "$on == 1",
        "$hour / 0.0 < 1",
        "0 / 0.0 == 0 / 0.0",
        "0 / 0.0 != $hour * 0.0",
        "$tint + $hour",
        "$second * 1 + $missing",
        "math::abs($hour - 12)",
        "$hour, $minute",
        "$hour; $minute",
        "$hour = 1",
        "$millisecond * 1e308 * 10",
        "$clock + $hour",
        "((((((((((($hour))))))))))) + 1",
        "$hour - -$minute",
        "1 + 2 * 3 - 4 / 5 % 6 ^ $second",
        "$hour12 * 30 + $minute / 2",
        "$minute lt 30 and not $on",
        "\"x\" == $hour",
    };
    // Midnight makes `$minute` zero for the division and modulo rows. The other times reach the
    // ends of the day and the 12-hour edges.
    constexpr ClockTime times[] { { 0, 0, 0, 0 }, { 0, 0, 1, 1 }, { 1, 7, 30, 999 }, { 12, 0, 59, 500 },
        { 13, 5, 3, 250 }, { 23, 59, 59, 999 } };
    for (std::string_view const source : sources) {
        auto const compiled = compile_formula(source, options);
        ASSERT_TRUE(compiled.has_value()) << source << ": " << compiled.error();
        for (ClockTime const& time : times) {
            // `evaluate` may serve a cached result, while `evaluate_tree` always walks the tree;
            // both outcomes must match exactly.
            EXPECT_EQ(outcome((*compiled)->evaluate(&time)), outcome((*compiled)->evaluate_tree(&time)))
                << source << " at " << time.hour << ":" << time.minute << ":" << time.second << "."
                << time.millisecond;
        }
        // With no time, the clock names fall back to options such as `second` 99, or to unbound
        // errors.
        EXPECT_EQ(outcome((*compiled)->evaluate(nullptr)), outcome((*compiled)->evaluate_tree(nullptr)))
            << source;
    }
}

}
}

namespace vantrelle_core::metadata::formula {
namespace {

// The evaluation keeps the first few pending nodes and values in place and moves to the heap
// beyond: a formula deeper and wider than that must give the same value, and the same first
// error, as a short one.
TEST(Evaluate, DeepAndWideFormulas)
{
    // After 60 rounds, `nested` is `60 + (59 + (… (1 + ($minute))))` and `wide` is a flat sum.
    // With `$minute` = 7, both give 7 + 60·61/2 = 1837.
    std::string nested = "$minute";
    std::string wide = "$minute";
    std::int64_t sum = 7;
    for (int i = 1; i <= 60; ++i) {
        nested = std::to_string(i) + " + (" + nested + ")";
        wide += " + " + std::to_string(i);
        sum += i;
    }
    ClockTime const time { .hour = 1, .minute = 7, .second = 0, .millisecond = 0 };
    // Empty options, so the only bound names are the clock's.
    SettingsMap const options;
    struct Case {
        std::string source;
        FormulaValue value;
    };
    Case const cases[] {
        { nested, FormulaValue::number(static_cast<double>(sum)) },
        { wide, FormulaValue::number(static_cast<double>(sum)) },
        { "(" + nested + ", " + wide + ") == (" + wide + ", " + nested + ")", FormulaValue::boolean(true) },
    };
    for (Case const& c : cases) {
        auto const compiled = compile_formula(c.source, options);
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        auto const value = (*compiled)->evaluate(&time);
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_EQ(*value, c.value) << c.source;
    }
    // Each level appends `i / 0` after the inner tuple. The expected message is the unbound
    // `$missing`, which is evaluated first, not any of the sixty divide errors.
    std::string failing = "$missing";
    for (int i = 1; i <= 60; ++i)
        failing = "(" + failing + ", " + std::to_string(i) + " / 0)";
    auto const compiled = compile_formula(failing, options);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    auto const value = (*compiled)->evaluate(&time);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "unknown variable $missing");
}

}
}

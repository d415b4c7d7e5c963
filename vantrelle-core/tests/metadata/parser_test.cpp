/*
 * Tests the face metadata parser from two sides: whole faces built with face_svg and read by
 * parse_face, and the lower-level readers called directly (parse_option_element,
 * apply_settings_to_face_options, parse_fade_attribute, parse_id_list, parse_f32). The face tests
 * check which children become elements or actions, which are refused and with what warning, how
 * options, settings and the size formula combine, and which inputs fail the whole face. Warnings
 * are compared through expect_warnings, so a row can pin only the start of a message whose tail
 * comes from the formula engine. Most tests loop over a const table of cases and stream the input
 * into each failure message, so a failing row can be found. Two tests capture the parser's log to
 * check that each warning is logged once and that quoted input is cut short.
 */
#include "vantrelle-core/src/metadata/parser.hpp"

#include "platform/testing/log_capture.hpp"
#include "platform/text/excerpt.hpp"
#include "vantrelle-core/tests/metadata/face_support.hpp"
#include "vantrelle-core/tests/settings/settings_support.hpp"
#include "vantrelle-core/tests/svg/hostile_faces.hpp"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <cmath>
#include <limits>

namespace vantrelle_core::metadata {
namespace {

using settings::OptionValue;
using settings::SettingsMap;
using settings::testing::settings_of;
using testing::face_svg;
using testing::parse_face;

// Value-initialised, so every member of this aggregate is zero; formulas evaluated at it see
// midnight, which is the time the size warnings name.
ClockTime constexpr midnight {};

// Collects element ids in order, so one EXPECT_EQ can check both which elements survived and their
// document order.
std::vector<std::string> ids_of(std::vector<ElementDescription> const& elements)
{
    std::vector<std::string> ids;
    for (auto const& element : elements)
        ids.push_back(element.id);
    return ids;
}

// Compares warnings; an expectation ending in "..." need only start the warning.
void expect_warnings(std::vector<std::string> const& actual, std::vector<std::string> const& expected,
    std::string_view context)
{
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on; on a
    // count mismatch the message lists every actual warning, or "(no warnings)", so the whole list
    // shows up at once.
    ASSERT_EQ(actual.size(), expected.size())
        << context << "\n"
        << (actual.empty() ? std::string("(no warnings)") : fmt::format("{}", fmt::join(actual, "\n")));
    // The size check above guarantees expected[i] exists for every i used here.
    for (std::size_t i = 0; i < actual.size(); ++i) {
        std::string_view want = expected[i];
        // An expectation such as "formula '(1' does not parse: ..." becomes the prefix "formula
        // '(1' does not parse: ", which leaves the formula engine's own error text unpinned.
        if (want.ends_with("...")) {
            want.remove_suffix(3);
            EXPECT_TRUE(actual[i].starts_with(want))
                << context << "\n  got: " << actual[i] << "\n want: " << want;
        } else {
            EXPECT_EQ(actual[i], want) << context;
        }
    }
}

// One face holds every child kind, so the test shows the split: rotate, text, sprite and the
// digital-clock parts become elements, while show, tint and fill become actions, and options are
// used up without producing either.
TEST(FaceParser, EveryChildKind)
{
    // The marker rect spans x 10..30 and y 20..30, so its centre is (10 + 20/2, 20 + 10/2) = (20,
    // 25), the position the glyph sprite takes from at="slot".
    std::string const drawing = R"(<rect id="slot" x="10" y="20" width="20" height="10"/>)";
    auto const parsed = parse_face(face_svg(R"x(
        <option name="flag" value="true"/>
        <show id="a b" value="$flag" fade="250"/>
        <tint id="c" from="#00CC00" value="#ff0000"/>
        <fill id="d" value="mix(#ff0000, #0000ff, 0.5)"/>
        <rotate id="hand" value="$second * 6" center-x="50" center-y="40.5"/>
        <text id="digits" value="$flag"/>
        <sprite id="frames" value="$second % 10" fade="100"/>
        <sprite id="glyph" value="$minute % 10" glyphs="font" at="slot" fade="300"/>
        <digital-clock><minute2 id="m2"/></digital-clock>
        <!-- a comment --> loose text
        <element id="old"/>
        <blink/>)x",
        {}, drawing));
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    auto const& face = *parsed.result;
    // The digital-clock wrapper adds no element of its own; only its minute2 child appears, as
    // "m2", after the other elements in document order.
    EXPECT_EQ(
        ids_of(face.elements), (std::vector<std::string> { "hand", "digits", "frames", "glyph", "m2" }));
    ASSERT_EQ(face.actions.size(), 3u);
    // One show action can name several parts: the id "a b" splits on whitespace into two ids.
    EXPECT_EQ(face.actions[0].ids, (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(face.actions[0].kind.is_show());
    EXPECT_EQ(face.actions[0].fade, Fade { 250 });
    ASSERT_NE(face.actions[1].kind.tint_if(), nullptr);
    // Hex digits are read in either case: 0xCC is 204.
    EXPECT_EQ(face.actions[1].kind.tint_if()->from, (Rgb { 0, 204, 0 }));
    EXPECT_FALSE(face.actions[1].fade.has_value());
    EXPECT_TRUE(face.actions[2].kind.is_fill());
    // Mixing red (255,0,0) and blue (0,0,255) at 0.5 gives 127.5 per channel, which comes out as
    // 128.
    EXPECT_EQ(face.actions[2].evaluate(&midnight), FormulaValue::color({ 128, 0, 128 }));

    // fmt_debug gives the whole transform in one string, so this also pins that center and pivot
    // are separate fields and that a given center leaves pivot empty.
    EXPECT_EQ(face.elements[0].transform.fmt_debug(),
        R"(Rotate { angle_expr: ValueExpression("$second * 6"), center: Some((50.0, 40.5)), pivot: None })");
    // A text element accepts the boolean $flag; only show requires a truth value.
    EXPECT_EQ(face.elements[1].transform.fmt_debug(), R"(Text { value_expr: ValueExpression("$flag") })");
    EXPECT_EQ(face.elements[2].transform.fmt_debug(),
        R"(Sprite { value_expr: ValueExpression("$second % 10"), glyphs: None })");
    // The glyph placement keeps the glyph prefix, the marker name, the marker's resolved centre
    // (20, 25) and the sprite's fade of 300 ms.
    EXPECT_EQ(face.elements[3].transform.fmt_debug(),
        R"(Sprite { value_expr: ValueExpression("$minute % 10"), glyphs: Some(GlyphPlacement { prefix: "font", marker: "slot", position: Some((20.0, 25.0)), fade: Some(300ms) }) })");
    // minute2 becomes a sprite on the ones digit of the minute, with no glyph placement.
    EXPECT_EQ(face.elements[4].transform.fmt_debug(),
        R"(Sprite { value_expr: ValueExpression("$minute % 10"), glyphs: None })");
    // With no size attribute, no background option and no settings, neither field is set.
    EXPECT_FALSE(face.size.has_value());
    EXPECT_FALSE(face.background.has_value());
    // One sprite names a marker through at here; the refusal table, where no child names a marker,
    // expects 0.
    EXPECT_EQ(parsed.marker_opens, 1);
    // Warnings come in child order; the comment and the loose text produce none.
    expect_warnings(parsed.warnings,
        {
            "<element id=\"old\"> ignored: the old format: the action is now the tag, such as <rotate "
            "id=\"...\" value=\"...\"/>, "
            "see svg-clock-reference.adoc in the plan repository",
            "<blink> ignored: unknown tag",
        },
        "every child kind");
}

// One row per case; elements and actions default to 0, so a refusal row only needs its children
// and expected warnings.
struct RefusalCase {
    char const* children;
    std::vector<std::string> warnings;
    std::size_t elements = 0;
    std::size_t actions = 0;
};

TEST(FaceParser, RefusalsAndWarnings)
{
    // Rules pinned by these rows: an empty option name passes the name check and only the value is
    // judged, and booleans are lowercase only; an id of nothing but whitespace, including tab and
    // U+3000, counts as no id; rotate and text need exactly one id; center-x is checked before
    // center-y, and non-finite values such as nan, -Infinity or 1e39 (which overflows a float) are
    // refused; center and glyphs/at must come in pairs; tag names are case sensitive.
    RefusalCase const cases[] = {
        { R"(<option value="1"/>)", { "Option ignored: it has no name" } },
        { R"(<option name="a"/>)", { "Option a ignored: it has no value" } },
        { R"(<option name="a" value="1.5"/>)",
            { "Option a ignored: its value 1.5 must be true, false, #rrggbb or a whole number" } },
        { R"(<option name="a" value=" 00cc00 "/>)",
            { "Option a ignored: its value  00cc00  must be true, false, #rrggbb or a whole number" } },
        { R"(<option name="a" value=""/>)",
            { "Option a ignored: its value  must be true, false, #rrggbb or a whole number" } },
        { R"(<option name="" value="TRUE"/>)",
            { "Option  ignored: its value TRUE must be true, false, #rrggbb or a whole number" } },
        { R"(<show value="true"/>)", { "<show> ignored: it needs id" } },
        { R"(<show id=" &#9; " value="true"/>)", { "<show id=\" \t \"> ignored: it needs id" } },
        { R"(<fill id="&#x3000;" value="#ffffff"/>)", { "<fill id=\"\u3000\"> ignored: it needs id" } },
        { R"(<tint id="a" value="#ffffff"/>)",
            { "<tint id=\"a\"> ignored: tint needs from, the color the parts are drawn in, as #rrggbb" } },
        { R"(<tint id="a" from="green" value="#ffffff"/>)",
            { "<tint id=\"a\"> ignored: tint needs from, the color the parts are drawn in, as #rrggbb" } },
        { R"(<show id="a"/>)", { "<show id=\"a\"> ignored: it needs value" } },
        { R"(<show id="a" value="$nope"/>)",
            { "<show id=\"a\"> ignored: formula '$nope' fails: unknown variable $nope" } },
        { R"(<show id="a" value="(1"/>)", { "<show id=\"a\"> ignored: formula '(1' does not parse: ..." } },
        { R"(<show id="a" value="$second % 2"/>)",
            { "<show id=\"a\"> ignored: value must be true or false, it is a number" } },
        { R"(<show id="a" value="#00ff00"/>)",
            { "<show id=\"a\"> ignored: value must be true or false, it is a color" } },
        { R"(<fill id="a" value="true"/>)",
            { "<fill id=\"a\"> ignored: value must be a color, it is true or false" } },
        { R"(<tint id="a" from="#00cc00" value="1"/>)",
            { "<tint id=\"a\"> ignored: value must be a color, it is a number" } },
        { R"(<show id="a" value="true" fade="-1"/>)",
            { "<show id=\"a\"> ignored: fade must be a whole number of milliseconds, got '-1'" } },
        { R"(<show id="a" value="true" fade=" 1.5 "/>)",
            { "<show id=\"a\"> ignored: fade must be a whole number of milliseconds, got ' 1.5 '" } },
        { R"(<show id="a" value="true" fade=""/>)",
            { "<show id=\"a\"> ignored: fade must be a whole number of milliseconds, got ''" } },
        { R"(<rotate value="1"/>)", { "<rotate> ignored: it needs id" } },
        { R"(<rotate id="a b" value="1"/>)",
            { "<rotate id=\"a b\"> ignored: it moves one group, id names several" } },
        { R"(<text id="a  b" value="1"/>)",
            { "<text id=\"a  b\"> ignored: it moves one group, id names several" } },
        { R"(<rotate id="beam"/>)", { "<rotate id=\"beam\"> ignored: it needs value" } },
        { R"(<rotate id="a" value="#ff0000"/>)",
            { "<rotate id=\"a\"> ignored: formula '#ff0000' gives a color, not a number" } },
        { R"(<sprite id="a" value="60 / $minute"/>)",
            { "<sprite id=\"a\"> ignored: formula '60 / $minute' fails: ..." } },
        { R"(<rotate id="a" value="1" center-x="1"/>)",
            { "<rotate id=\"a\"> ignored: center-x and center-y must be given together" } },
        { R"(<rotate id="a" value="1" center-y="1"/>)",
            { "<rotate id=\"a\"> ignored: center-x and center-y must be given together" } },
        { R"(<rotate id="a" value="1" center-x="abc"/>)",
            { "<rotate id=\"a\"> ignored: center-x must be a number, got 'abc'" } },
        { R"(<rotate id="a" value="1" center-x="1,5" center-y="2"/>)",
            { "<rotate id=\"a\"> ignored: center-x must be a number, got '1,5'" } },
        { R"(<rotate id="a" value="1" center-x="nan" center-y="zz"/>)",
            { "<rotate id=\"a\"> ignored: center-x must be a number, got 'nan'" } },
        { R"(<rotate id="a" value="1" center-x="1" center-y="-Infinity"/>)",
            { "<rotate id=\"a\"> ignored: center-y must be a number, got '-Infinity'" } },
        { R"(<rotate id="a" value="1" center-x="1" center-y="1e39"/>)",
            { "<rotate id=\"a\"> ignored: center-y must be a number, got '1e39'" } },
        { R"(<sprite id="a" value="1" fade="x"/>)",
            { "<sprite id=\"a\"> ignored: fade must be a whole number of milliseconds, got 'x'" } },
        { R"(<sprite id="a" value="1" glyphs="g"/>)",
            { "<sprite id=\"a\"> ignored: glyphs and at must be given together" } },
        { R"(<sprite id="a" value="1" at="m" fade="5"/>)",
            { "<sprite id=\"a\"> ignored: glyphs and at must be given together" } },
        { R"(<element id="x" value="1"/>)", { "<element id=\"x\"> ignored: the old format: ..." } },
        { R"(<Rotate id="x" value="1"/>)", { "<Rotate id=\"x\"> ignored: unknown tag" } },
        { R"(<digital-clock id="c" format="13"><hour1 id="h"/></digital-clock>)",
            { "<digital-clock id=\"c\"> ignored: format '13' must give 12 or 24" } },
        // Accepted: attributes that the tag does not read, a truth value where a number goes.
        { R"(<rotate id="a" value="1" fade="bad"/>)", {}, 1 },
        { R"(<text id="a" value="1 == 1" fade="bad" center-x="q"/>)", {}, 1 },
        { R"(<fill id="a" value="#ABCDEF" fade=" +250 "/>)", {}, 0, 1 },
        { R"(<show id=" a	b " value="true"/>)", {}, 0, 1 },
        { R"(<rotate id=" a " value="1" center-x=" -1.5e1 " center-y="+.5"/>)", {}, 1 },
        // Refusals go on with the next child.
        { R"(<show id="a"/><show id="b" value="false"/>)", { "<show id=\"a\"> ignored: it needs value" }, 0,
            1 },
    };
    // Every row, refused or not, must still give a face: a refused child only warns and never
    // fails the parse.
    for (auto const& c : cases) {
        auto const parsed = parse_face(face_svg(c.children));
        ASSERT_TRUE(parsed.result.has_value()) << c.children << ": " << parsed.result.error();
        expect_warnings(parsed.warnings, c.warnings, c.children);
        EXPECT_EQ(parsed.result->elements.size(), c.elements) << c.children;
        EXPECT_EQ(parsed.result->actions.size(), c.actions) << c.children;
        // No row names a marker, so none is opened.
        EXPECT_EQ(parsed.marker_opens, 0) << c.children;
    }
}

// Both faces hold the same accepted children; the first adds an empty pivot to show that this one
// conflict fails the whole face instead of warning.
TEST(FaceParser, AcceptedValuesAreKept)
{
    auto const parsed = parse_face(face_svg(R"(
        <show id=" a	b " value="true"/>
        <fill id="f" value="#ABCDEF" fade=" +250 "/>
        <rotate id=" r " value="1" center-x=" -1.5e1 " center-y="+.5" pivot=""/>
        <text id="t" value="1 == 1"/>)"));
    // The presence of pivot counts, not its text, so even "" clashes with center-x/center-y and
    // parse_face returns an error.
    ASSERT_FALSE(parsed.result.has_value()); // the empty pivot still names a marker
    EXPECT_EQ(parsed.result.error(), "Element 'r' has both pivot and center-x/center-y, use one of them");

    auto const accepted = parse_face(face_svg(R"(
        <show id=" a	b " value="true"/>
        <fill id="f" value="#ABCDEF" fade=" +250 "/>
        <rotate id=" r " value="1" center-x=" -1.5e1 " center-y="+.5"/>
        <text id="t" value="1 == 1"/>)"));
    // Without the pivot, the same children parse, and the checks below show how each value was
    // normalised.
    ASSERT_TRUE(accepted.result.has_value()) << accepted.result.error();
    auto const& face = *accepted.result;
    // The ids " a<tab>b " are trimmed and split on the tab.
    EXPECT_EQ(face.actions[0].ids, (std::vector<std::string> { "a", "b" }));
    // " +250 " is trimmed and the leading plus accepted, giving 250 ms.
    EXPECT_EQ(face.actions[1].fade, Fade { 250 });
    EXPECT_EQ(face.actions[1].evaluate(&midnight), FormulaValue::color({ 0xab, 0xcd, 0xef }));
    EXPECT_EQ(face.elements[0].id, "r");
    // " -1.5e1 " reads as -15 and "+.5" as 0.5, so signs, exponents and a missing leading digit
    // are all accepted for centers.
    EXPECT_EQ(face.elements[0].transform.rotate_if()->center, (CanvasPosition { -15.0f, 0.5f }));
    // The truth value of "1 == 1" reads as the number 1 when text asks for a number.
    EXPECT_FLOAT_EQ(face.elements[1].transform.text_if()->value_expr.evaluate_number(&midnight), 1.0f);
}

TEST(FaceParser, DocumentLevelOutcomes)
{
    // The metadata and vantrelle elements are never closed, so the XML itself is malformed and the
    // whole face fails with this prefix.
    auto const broken = parse_face("<svg><metadata><vantrelle></svg>");
    ASSERT_FALSE(broken.result.has_value());
    EXPECT_TRUE(broken.result.error().starts_with("Failed to parse SVG: ")) << broken.result.error();

    // Setting used by the bare face and the option-against-setting checks below.
    auto const settings = settings_of({ { "backgroundcolor", OptionValue::color({ 1, 2, 3 }) } });
    // An SVG with no metadata block still parses: no elements or actions, no warnings, and the
    // background comes from the settings alone.
    auto const bare = parse_face(R"(<svg xmlns="http://www.w3.org/2000/svg"><g id="x"/></svg>)", settings);
    ASSERT_TRUE(bare.result.has_value()) << bare.result.error();
    EXPECT_TRUE(bare.result->elements.empty());
    EXPECT_TRUE(bare.result->actions.empty());
    EXPECT_FALSE(bare.result->size.has_value());
    EXPECT_EQ(bare.result->background, (Rgb { 1, 2, 3 }));
    EXPECT_TRUE(bare.warnings.empty());

    // A document type declaration is allowed; an entity in an attribute is expanded.
    auto const with_dtd = parse_face(R"(<?xml version="1.0"?>
<!DOCTYPE svg [ <!ENTITY angle "$second * 6"> ]>
<svg xmlns="http://www.w3.org/2000/svg"><metadata><v:vantrelle xmlns:v="urn:x"><v:rotate id="h" value="&angle;"/></v:vantrelle></metadata></svg>)");
    // The parser finds v:rotate under a prefix bound to an arbitrary namespace, and the entity
    // &angle; is expanded before the formula is read.
    ASSERT_TRUE(with_dtd.result.has_value()) << with_dtd.result.error();
    ASSERT_EQ(with_dtd.result->elements.size(), 1u);
    EXPECT_EQ(with_dtd.result->elements[0].transform.rotate_if()->angle_expr.source(), "$second * 6");

    // The face's own background option wins over the setting unless the setting may replace it.
    auto const own = parse_face(face_svg(R"(<option name="backgroundcolor" value="#102030"/>)"));
    EXPECT_EQ(own.result->background, (Rgb { 0x10, 0x20, 0x30 }));
    // A color setting with the same name replaces the color option.
    auto const replaced =
        parse_face(face_svg(R"(<option name="backgroundcolor" value="#102030"/>)"), settings);
    EXPECT_EQ(replaced.result->background, (Rgb { 1, 2, 3 }));
    // The background still comes from the setting here, so a non-color backgroundcolor option does
    // not keep it from the face.
    auto const number = parse_face(face_svg(R"(<option name="backgroundcolor" value="5"/>)"), settings);
    EXPECT_EQ(
        number.result->background, (Rgb { 1, 2, 3 })); // the setting warns and the option stays a number
    expect_warnings(number.warnings,
        { "Setting backgroundcolor = Color((1, 2, 3)) ignored: the clock declares it as Number(5)" },
        "background");
}

// Two vantrelle blocks, one under metadata and one under a plain g, are both read, in document
// order.
TEST(FaceParser, SeveralMetadataElementsReadInDocumentOrder)
{
    auto const svg = R"(<svg xmlns="http://www.w3.org/2000/svg">
  <metadata><vantrelle size="50"><option name="n" value="3"/><rotate id="one" value="$n"/></vantrelle></metadata>
  <g><vantrelle size="$bad"><option name="n" value="4"/><rotate id="two" value="$n"/><rotate><rotate id="deep" value="1"/></rotate></vantrelle></g>
</svg>)";
    auto const parsed = parse_face(svg);
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    auto const& face = *parsed.result;
    // The nested <rotate> is refused for its missing id, and the "deep" rotate inside it never
    // becomes an element: children of a refused child are not read.
    EXPECT_EQ(ids_of(face.elements), (std::vector<std::string> { "one", "two" }));
    // The later declaration of n wins for every formula of the face.
    EXPECT_FLOAT_EQ(face.elements[0].transform.rotate_if()->angle_expr.evaluate_number(&midnight), 4.0f);
    // The first block's size "50" is kept; the second block's size="$bad" gives no warning at all.
    ASSERT_TRUE(face.size.has_value());
    EXPECT_EQ(face.size->source(), "50");
    expect_warnings(parsed.warnings, { "<rotate> ignored: it needs id" }, "two metadata elements");
}

TEST(FaceParser, OptionValues)
{
    struct Case {
        char const* value;
        std::optional<OptionValue> expected;
    };
    // Accepted forms: trimmed lowercase true/false, # plus six hex digits in either case, and
    // signed decimal integers that fit in 32 bits; 2147483648 overflows, and decimals, exponents,
    // a bare hex color and the empty string are refused.
    Case const cases[] = {
        { " true ", OptionValue::boolean(true) },
        { "false", OptionValue::boolean(false) },
        { "True", std::nullopt },
        { "#00cc00", OptionValue::color({ 0, 204, 0 }) },
        { " #00CC00\t", OptionValue::color({ 0, 204, 0 }) },
        { "00cc00", std::nullopt },
        { "#00cc0", std::nullopt },
        { "+7", OptionValue::number(7) },
        { "-2147483648", OptionValue::number(INT32_MIN) },
        { "2147483647", OptionValue::number(INT32_MAX) },
        { "2147483648", std::nullopt },
        { "1.5", std::nullopt },
        { "1e3", std::nullopt },
        { "", std::nullopt },
        { "12", OptionValue::number(12) },
    };
    for (auto const& c : cases) {
        std::string const svg = fmt::format(R"(<option name="x" value="{}"/>)", c.value);
        // Each case is a lone option element in its own document.
        auto const document = platform::xml::Document::parse(svg);
        ASSERT_TRUE(document.has_value());
        std::vector<std::string> warnings;
        // Node 1 is the option element, since node 0 is the document node, as the checks at the
        // end show.
        auto const option =
            parse_option_element(*document, 1, [&](std::string_view w) { warnings.emplace_back(w); });
        // An accepted value gives no warning; a refused one gives exactly one.
        if (c.expected) {
            ASSERT_TRUE(option.has_value()) << c.value;
            EXPECT_EQ(option->name, "x");
            EXPECT_EQ(option->value, *c.expected) << c.value;
            EXPECT_TRUE(warnings.empty()) << c.value;
        } else {
            EXPECT_FALSE(option.has_value()) << c.value;
            EXPECT_EQ(warnings.size(), 1u) << c.value;
        }
    }
    // A show element with name and value is not an option, so nothing is read from it.
    auto const other = platform::xml::Document::parse(R"(<show name="x" value="1"/>)");
    EXPECT_FALSE(parse_option_element(*other, 1).has_value());
    // Node indices that are the document node or past the end give no option rather than failing.
    EXPECT_FALSE(parse_option_element(*other, 0).has_value()); // the document node
    EXPECT_FALSE(parse_option_element(*other, 999).has_value()); // no such node
    // attribute_of on a node that does not exist also gives nothing.
    EXPECT_FALSE(attribute_of(*other, 999, "name").has_value());
}

TEST(FaceParser, SettingsOverOptions)
{
    using settings::TimeFormat;
    // color is declared twice on purpose; each declaration is matched against the settings
    // separately.
    std::vector<DeclaredOption> const declared {
        { "flag", OptionValue::boolean(true) },
        { "color", OptionValue::color({ 0, 204, 0 }) },
        { "size", OptionValue::number(90) },
        { "format", OptionValue::number(24) },
        { "format12", OptionValue::number(24) },
        { "boolformat", OptionValue::boolean(false) },
        { "auto", OptionValue::number(24) },
        { "untouched", OptionValue::number(1) },
        { "color", OptionValue::color({ 1, 1, 1 }) },
    };
    // Names match exactly: "Untouched" does not reach the option "untouched".
    auto const settings = settings_of({
        { "flag", OptionValue::boolean(false) },
        { "color", OptionValue::number(5) },
        { "size", OptionValue::number(50) },
        { "format", OptionValue::time_format(TimeFormat::Hours24) },
        { "format12", OptionValue::time_format(TimeFormat::Hours12) },
        { "boolformat", OptionValue::time_format(TimeFormat::Hours12) },
        { "auto", OptionValue::time_format(TimeFormat::Auto) },
        { "Untouched", OptionValue::number(9) },
    });
    std::vector<std::string> warnings;
    auto const applied = apply_settings_to_face_options(
        declared, settings, [&](std::string_view w) { warnings.emplace_back(w); });
    // The results show the rules: a setting of the declared type replaces it (flag, size); a
    // mismatched type keeps the declaration (color, boolformat); a Hours24 or Hours12 time format
    // replaces a Number declaration; a TimeFormat Auto setting is refused, and the declaration
    // stays.
    std::vector<DeclaredOption> const expected {
        { "flag", OptionValue::boolean(false) },
        { "color", OptionValue::color({ 0, 204, 0 }) },
        { "size", OptionValue::number(50) },
        { "format", OptionValue::time_format(TimeFormat::Hours24) },
        { "format12", OptionValue::time_format(TimeFormat::Hours12) },
        { "boolformat", OptionValue::boolean(false) },
        { "auto", OptionValue::number(24) },
        { "untouched", OptionValue::number(1) },
        { "color", OptionValue::color({ 1, 1, 1 }) },
    };
    EXPECT_EQ(applied, expected);
    // Warnings follow declaration order, and the duplicate color declaration warns a second time
    // for the same setting.
    expect_warnings(warnings,
        {
            "Setting color = Number(5) ignored: the clock declares it as Color((0, 204, 0))",
            "Setting boolformat = TimeFormat(Hours12) ignored: the clock declares it as Boolean(false)",
            "Setting auto = auto ignored: the settings give the time format of the system in its place",
            "Setting color = Number(5) ignored: the clock declares it as Color((1, 1, 1))",
        },
        "settings over options");

    // Through a face: the TimeFormat setting reaches the formulas as 12.
    auto const parsed =
        parse_face(face_svg(R"(<option name="format" value="24"/><text id="t" value="$format"/>)"),
            settings_of({ { "format", OptionValue::time_format(TimeFormat::Hours12) } }));
    // The Hours12 setting replaces the declared 24, and $format then evaluates to 12.
    ASSERT_TRUE(parsed.result.has_value());
    EXPECT_FLOAT_EQ(
        parsed.result->elements[0].transform.text_if()->value_expr.evaluate_number(&midnight), 12.0f);
}

TEST(FaceParser, OptionWarningsComeFirst)
{
    // The rotate child comes first in the document, yet its warning comes last: option warnings,
    // then setting warnings, then the size warning, then child warnings. The boolean setting for c
    // is refused, so c stays 1 and "$c > 0" gives a truth value, which is not a size.
    auto const parsed = parse_face(
        face_svg(R"(<rotate id="r"/><option name="a"/><option name="c" value="1"/>)", R"(size="$c > 0")"),
        settings_of({ { "c", OptionValue::boolean(true) } }));
    expect_warnings(parsed.warnings,
        {
            "Option a ignored: it has no value",
            "Setting c = Boolean(true) ignored: the clock declares it as Number(1)",
            "Default size used: size '$c > 0' must give a number of percent, it gives true or false",
            "<rotate id=\"r\"> ignored: it needs value",
        },
        "order");
}

TEST(FaceParser, SizeFormula)
{
    struct Case {
        char const* attribute;
        std::optional<std::string> source; // the formula kept, if any
        std::vector<std::string> warnings;
    };
    // A trailing percent sign is dropped after the outer whitespace is trimmed, so " 90 % "
    // becomes "90 %" and then "90 ". Sizes outside 10..100 at midnight, including the infinity
    // from 1.0 / 0.0, are kept with a warning, while NaN, truth values, colors and failing
    // formulas drop the size. "%%" loses one percent sign and the remaining "%" fails. An empty
    // attribute string gives no size and no warning.
    Case const cases[] = {
        { R"(size="90%")", "90", {} },
        { R"(size="  90  ")", "90", {} },
        { R"(size=" 90 % ")", "90 ", {} },
        { R"(size="10")", "10", {} },
        { R"(size="100")", "100", {} },
        { R"(size="120")", "120", { "Size 120% at midnight is taken as the nearest of 10% and 100%" } },
        { R"(size="5.5%")", "5.5", { "Size 5.5% at midnight is taken as the nearest of 10% and 100%" } },
        { R"(size="-0.25")", "-0.25", { "Size -0.25% at midnight is taken as the nearest of 10% and 100%" } },
        { R"(size="1.0 / 0.0")", "1.0 / 0.0",
            { "Size inf% at midnight is taken as the nearest of 10% and 100%" } },
        { R"(size="$size")", "$size", {} },
        { R"(size="$glass")", std::nullopt,
            { "Default size used: size '$glass' must give a number of percent, it gives true or false" } },
        { R"(size=" #ff0000 ")", std::nullopt,
            { "Default size used: size ' #ff0000 ' must give a number of percent, it gives a color" } },
        { R"(size="0.0 / 0.0")", std::nullopt,
            { "Default size used: size '0.0 / 0.0' must give a number of percent, it gives NaN" } },
        { R"(size="$nope")", std::nullopt,
            { "Default size used: formula '$nope' fails: unknown variable $nope" } },
        { R"(size="(90")", std::nullopt, { "Default size used: formula '(90' does not parse: ..." } },
        { R"(size="%%")", std::nullopt, { "Default size used: formula '%' fails: ..." } },
        { "", std::nullopt, {} },
    };
    // Every row also declares glass (a truth value) and size (70), so $glass and $size have known
    // types.
    for (auto const& c : cases) {
        auto const parsed = parse_face(
            face_svg(R"(<option name="glass" value="true"/><option name="size" value="70"/>)", c.attribute));
        ASSERT_TRUE(parsed.result.has_value()) << c.attribute;
        auto const& size = parsed.result->size;
        // The formula is kept exactly when the row expects a source; its text is compared only
        // then.
        EXPECT_EQ(size.has_value(), c.source.has_value()) << c.attribute;
        if (size && c.source) {
            EXPECT_EQ(size->source(), *c.source) << c.attribute;
        }
        expect_warnings(parsed.warnings, c.warnings, c.attribute);
    }
}

TEST(FaceParser, AttributeReaders)
{
    struct FadeCase {
        std::optional<std::string_view> text;
        std::optional<std::uint64_t> milliseconds; // none: refused
    };
    // Fades are decimal milliseconds in an unsigned 64-bit range: surrounding whitespace and one
    // leading plus are allowed, and UINT64_MAX + 1, signs other than one plus, inner spaces and
    // hex are refused.
    FadeCase const fades[] = {
        { "250", 250 }, { "+250", 250 }, { " 250\n", 250 }, { "0", 0 },
        { "18446744073709551615", UINT64_MAX }, { "18446744073709551616", std::nullopt },
        { "-1", std::nullopt }, { "1.5", std::nullopt }, { "", std::nullopt }, { "+", std::nullopt },
        { "++1", std::nullopt }, { "1 2", std::nullopt }, { "0x10", std::nullopt },
        { "\xd9\xa3", std::nullopt }, // an Arabic-Indic digit is not a decimal digit here
    };
    for (auto const& c : fades) {
        auto const fade = parse_fade_attribute(c.text);
        if (c.milliseconds) {
            ASSERT_TRUE(fade.has_value()) << *c.text;
            EXPECT_EQ(*fade, Fade { *c.milliseconds }) << *c.text;
        } else {
            ASSERT_FALSE(fade.has_value()) << *c.text;
            // The error quotes the text exactly as given, untrimmed.
            EXPECT_EQ(
                fade.error(), fmt::format("fade must be a whole number of milliseconds, got '{}'", *c.text));
        }
    }
    // An absent fade attribute is not an error; it gives no fade.
    EXPECT_EQ(parse_fade_attribute(std::nullopt).value(), std::optional<Fade> {});

    // Ids split on any Unicode whitespace, here a no-break space, an em space and a newline
    // followed by a space.
    auto const ids = parse_id_list("a\u00a0b\u2003c\n d");
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<std::string> { "a", "b", "c", "d" }));
    EXPECT_EQ(parse_id_list(std::nullopt).error(), "it needs id");
    // U+2028 and U+0085 count as whitespace too, so a list made only of them is empty.
    EXPECT_EQ(parse_id_list("\u2028 \u0085").error(), "it needs id");
    // Non-ASCII letters stay part of an id.
    EXPECT_EQ(*parse_id_list("caf\u00e9"), (std::vector<std::string> { "caf\u00e9" }));
}

TEST(FaceParser, FloatReading)
{
    struct Case {
        char const* text;
        std::optional<float> value; // NaN stands for any NaN
    };
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // parse_f32 takes an optional sign, digits with an optional dot on either side, and an
    // exponent; inf, infinity and nan in any case; values too large become infinity and values too
    // small become 0, while 1.4e-45 rounds to the smallest denormal. Hex, commas, suffixes,
    // partial words and anything left over are refused.
    Case const cases[] = {
        { "1", 1.0f },
        { " -2.5 ", -2.5f },
        { "+.5", 0.5f },
        { "5.", 5.0f },
        { "1e3", 1000.0f },
        { "1E+3", 1000.0f },
        { "2.5e-1", 0.25f },
        { "0.1", 0.1f },
        { "inf", inf },
        { "-Infinity", -inf },
        { "NaN", nan },
        { "+nAn", nan },
        { "1e39", inf },
        { "-1e39", -inf },
        { "1e-50", 0.0f },
        { "1e5000", inf },
        { "1e-5000", 0.0f },
        { "1.4e-45", std::numeric_limits<float>::denorm_min() },
        { ".", std::nullopt },
        { "", std::nullopt },
        { "-", std::nullopt },
        { "1e", std::nullopt },
        { "1e+", std::nullopt },
        { "1.2.3", std::nullopt },
        { "1,5", std::nullopt },
        { "0x10", std::nullopt },
        { "infin", std::nullopt },
        { "--1", std::nullopt },
        { "1 2", std::nullopt },
        { "1f", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const value = parse_f32(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (!value)
            continue;
        // NaN never equals itself, so a NaN row is checked with isnan instead of EXPECT_EQ.
        if (std::isnan(*c.value))
            EXPECT_TRUE(std::isnan(*value)) << c.text;
        else
            EXPECT_EQ(*value, *c.value) << c.text;
    }
}

TEST(FaceParser, NumbersIgnoreTheLocale)
{
    testing::GermanLocale const german;
    // The test is skipped where the German locale cannot be set.
    if (!german.available())
        GTEST_SKIP() << "no German locale on this system";
    // Confirms the C library now uses a comma as its decimal point, so any number reading that
    // followed the locale would go wrong below.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    EXPECT_EQ(parse_f32("2.5"), 2.5f);
    EXPECT_FALSE(parse_f32("2,5").has_value());
    EXPECT_EQ(parse_fade_attribute(" 1500 ").value(), Fade { 1500 });
    auto const parsed = parse_face(face_svg(
        R"(<rotate id="r" value="$minute * 0.5" center-x="12.25" center-y="-0.5"/>)", R"(size="87.5%")"));
    ASSERT_TRUE(parsed.result.has_value());
    EXPECT_TRUE(parsed.warnings.empty());
    EXPECT_EQ(parsed.result->elements[0].transform.fmt_debug(),
        R"(Rotate { angle_expr: ValueExpression("$minute * 0.5"), center: Some((12.25, -0.5)), pivot: None })");
    // At minute 3 the angle $minute * 0.5 is 1.5.
    ClockTime const time { .minute = 3 };
    EXPECT_FLOAT_EQ(
        parsed.result->elements[0].transform.rotate_if()->angle_expr.evaluate_number(&time), 1.5f);
    // The size "87.5%" gives a scale of 0.875.
    EXPECT_FLOAT_EQ(*parsed.result->size_scale(&time), 0.875f);
    // The range warning still prints 5.5 with a dot under the German locale.
    auto const warned = parse_face(face_svg("", R"(size="5.5")"));
    expect_warnings(
        warned.warnings, { "Size 5.5% at midnight is taken as the nearest of 10% and 100%" }, "German size");
}

TEST(FaceParser, WarningsReachTheLog)
{
    // The capture keeps warn-level lines from the parser's log target only.
    platform::testing::LogCapture const log("vantrelle_core::metadata::parser=warn");
    auto const parsed = parse_face(face_svg(R"(<rotate id="beam"/>)"));
    auto const lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(
                  "WARN  vantrelle_core::metadata::parser] <rotate id=\"beam\"> ignored: it needs value"),
        std::string::npos)
        << lines[0].text;
    // The same warning is both logged and returned to the caller.
    EXPECT_EQ(parsed.warnings.size(), 1u);
}
// Text from the face that a warning quotes is cut to a couple of hundred bytes, with its whole
// size, in the warning and in its log line.
TEST(FaceParser, LongQuotedInputIsCutInWarnings)
{
    // The cut form is the first 200 bytes, an ellipsis, and the full byte count with thousands
    // separators.
    std::string const long_text(100'000, '7');
    std::string const cut = std::string(200, '7') + "\u2026 (100,000 bytes)";
    struct Case {
        std::string children;
        std::string size;
        std::string warning;
    };
    // Worked counts: the fade text is 100,000 sevens plus "x", 100,001 bytes; the center-x text
    // starts with "x", so 199 sevens follow it; "#ff0000 " is 8 bytes, leaving 192; "$second == "
    // is 11 bytes, leaving 189. Each cut keeps 200 bytes.
    Case const cases[] {
        { "<show id=\"" + long_text + "\"/>", "", "<show id=\"" + cut + "\"> ignored: it needs value" },
        { "<show id=\"a\" value=\"true\" fade=\"" + long_text + "x\"/>", "",
            "<show id=\"a\"> ignored: fade must be a whole number of milliseconds, got '"
                + std::string(200, '7') + "\u2026 (100,001 bytes)'" },
        { "<rotate id=\"a\" value=\"1\" center-x=\"x" + long_text + "\" center-y=\"1\"/>", "",
            "<rotate id=\"a\"> ignored: center-x must be a number, got 'x" + std::string(199, '7')
                + "\u2026 (100,001 bytes)'" },
        { "<option name=\"a\" value=\"" + long_text + "\"/>", "",
            "Option a ignored: its value " + cut + " must be true, false, #rrggbb or a whole number" },
        { "<rotate id=\"a\" value=\"#ff0000 " + long_text + "\"/>", "",
            "<rotate id=\"a\"> ignored: formula '#ff0000 " + std::string(192, '7')
                + "\u2026 (100,008 bytes)' does not parse: ..." },
        { "<digital-clock format=\"" + long_text + "\"><hour1 id=\"h\"/></digital-clock>", "",
            "<digital-clock> ignored: format '" + cut + "' must give 12 or 24" },
        { "", "size=\"$second == " + long_text + "\"",
            "Default size used: size '$second == " + std::string(189, '7')
                + "\u2026 (100,011 bytes)' must give a number of percent, it gives true or false" },
    };
    // Each case gets its own log capture, so the single line checked belongs to that case.
    for (auto const& c : cases) {
        platform::testing::LogCapture const log("vantrelle_core::metadata::parser=warn");
        auto const parsed = parse_face(face_svg(c.children, c.size));
        ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
        expect_warnings(parsed.warnings, { c.warning }, c.warning.substr(0, 40));
        auto const lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // The logged line is cut as well, staying under 1000 bytes.
        EXPECT_LT(lines[0].text.size(), 1000u) << c.warning.substr(0, 40);
    }
}

// Formulas whose tree grows too deep below a long right edge are refused with their warning,
// and the rest of the face is read.
TEST(FaceParser, TooDeepFormulasAreRefusedAndTheFaceGoesOn)
{
    // The same formula the face uses, so the expected warning can quote it through excerpt, the
    // same cut applied to warnings above.
    auto const formula = hostile::long_right_edge_formula(998, 64);
    auto const parsed = parse_face(hostile::long_right_edge_face(64, 2));
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    // Both rotate children, r0 and r1, are refused, so no elements remain; the face itself still
    // parses.
    EXPECT_TRUE(parsed.result->elements.empty());
    ASSERT_EQ(parsed.warnings.size(), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(parsed.warnings[i],
            fmt::format("<rotate id=\"r{}\"> ignored: formula '{}' does not parse: Error: the formula nests "
                        "more than 1000 levels deep",
                i, platform::text::excerpt(formula)));
}

// Entities that bring in more elements than the SVG renderer loads fail the face at once.
TEST(FaceParser, DocumentsPastWhatTheRendererLoadsFail)
{
    // Unlike a refused child, going past the element limit fails the whole face, and the error
    // names the line.
    auto const parsed = parse_face(hostile::entity_elements_face(2));
    ASSERT_FALSE(parsed.result.has_value());
    EXPECT_TRUE(parsed.result.error().starts_with("Failed to parse SVG: the document holds more than 1000001 "
                                                  "elements, more than the SVG renderer loads at line "))
        << parsed.result.error();
}

}
}

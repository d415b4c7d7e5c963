/*
 * Tests the style step, which turns a face's source SVG and metadata into a StyledFace at a clock
 * time. The step evaluates show, tint and fill actions and the size formula, then decides from the
 * last values whether anything changed. It picks the fade and builds an element SVG and a
 * background SVG, the background without the clock elements and hidden groups. The helpers build
 * expressions, actions and element descriptions, and styled and no_change unpack a StyleUpdate,
 * where an empty inner optional means no change. Later tests call the free functions that
 * StyleState::update is built from.
 */
#include "vantrelle-core/src/renderer/svg/style.hpp"

#include "platform/testing/log_capture.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace vantrelle_core::renderer {
namespace {

using metadata::ElementTransform;
using metadata::StyleActionKind;
using metadata::ValueExpression;
using settings::OptionValue;
using settings::Rgb;
using settings::SettingsMap;
using vantrelle_core::svg::RecolorFill;
using vantrelle_core::svg::RecolorMode;
using vantrelle_core::svg::RecolorTint;

// Fails the test on a source that does not parse, then returns the expression "0" so the test can
// go on.
ValueExpression expression(std::string_view source, SettingsMap const& options = {})
{
    auto made = ValueExpression::create(source, options);
    EXPECT_TRUE(made.has_value()) << source << ": " << (made ? "" : made.error());
    if (!made)
        return *ValueExpression::create("0", {});
    return std::move(*made);
}

StyleAction action(StyleActionKind kind, std::vector<std::string> ids, std::string_view source,
    std::optional<Fade> fade = std::nullopt, SettingsMap const& options = {})
{
    return StyleAction {
        .ids = std::move(ids), .value = expression(source, options), .fade = fade, .kind = kind
    };
}

// Show actions take a boolean; in these tests a false value hides the listed ids.
StyleAction show(std::vector<std::string> ids, std::string_view source,
    std::optional<Fade> fade = std::nullopt, SettingsMap const& options = {})
{
    return action(StyleActionKind { StyleActionKind::Show {} }, std::move(ids), source, fade, options);
}

// from is the source colour that the tint replaces with the formula's colour.
StyleAction tint(
    std::vector<std::string> ids, Rgb from, std::string_view source, SettingsMap const& options = {})
{
    return action(StyleActionKind { StyleActionKind::Tint { .from = from } }, std::move(ids), source,
        std::nullopt, options);
}

StyleAction fill(std::vector<std::string> ids, std::string_view source)
{
    return action(StyleActionKind { StyleActionKind::Fill {} }, std::move(ids), source);
}

// The angle is always "$second * 6"; a pivot id, when given, counts among the element's group ids.
ElementDescription rotate(std::string id, std::optional<std::string> pivot = std::nullopt)
{
    return ElementDescription { .id = std::move(id),
        .transform = ElementTransform { ElementTransform::Rotate {
            .angle_expr = expression("$second * 6"), .pivot = std::move(pivot) } } };
}

ElementDescription text(std::string id)
{
    return ElementDescription { .id = std::move(id),
        .transform = ElementTransform { ElementTransform::Text { .value_expr = expression("$minute") } } };
}

// The value is "$minute / 10"; glyphs, when given, replace the element's own frame ids (see
// GroupIdsOfTheElements).
ElementDescription sprite(std::string id, std::optional<GlyphPlacement> glyphs = std::nullopt)
{
    return ElementDescription { .id = std::move(id),
        .transform = ElementTransform { ElementTransform::Sprite {
            .value_expr = expression("$minute / 10"), .glyphs = std::move(glyphs) } } };
}

// The hour is fixed at 10 and the millisecond is left at its default.
ClockTime at_second(std::uint32_t second, std::uint32_t minute = 0)
{
    return ClockTime { .hour = 10, .minute = minute, .second = second };
}

std::vector<std::string> ids_of(std::vector<ElementDescription> const& elements)
{
    std::vector<std::string> ids;
    for (auto const& element : elements)
        ids.push_back(element.id);
    return ids;
}

// Whether the drawing holds an element with that id; the metadata's children carry the ids of
// the groups they name and are no part of it.
bool holds_id(std::string_view svg, std::string_view id)
{
    // Every id="..." match counts except those between the first <metadata> and </metadata>; with
    // no closing tag, everything after <metadata> is ignored.
    auto const metadata = svg.find("<metadata>");
    auto const metadata_end = svg.find("</metadata>");
    auto const needle = std::string("id=\"") + std::string(id) + "\"";
    // Searching again from at + 1 finds every occurrence, so a match inside the metadata does not
    // hide a later one in the drawing.
    for (auto at = svg.find(needle); at != std::string_view::npos; at = svg.find(needle, at + 1)) {
        if (metadata == std::string_view::npos || at < metadata || at > metadata_end)
            return true;
    }
    return false;
}

std::string read_file(std::filesystem::path const& path)
{
    // A file that fails to open fails the test, and the text read is then empty.
    std::ifstream stream(path, std::ios::binary);
    EXPECT_TRUE(stream.good()) << path;
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::string builtin_face_svg()
{
    // Four parent_path steps go from this file up through renderer, tests and vantrelle-core to
    // the folder that holds vantrelle-windows.
    auto const root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    return read_file(root / "vantrelle-windows" / "resources" / "builtin_face.svg");
}

// dial and hand share the fill #00cc00 and glass is white; the tint test relies on there being
// exactly those two greens.
constexpr std::string_view small_face = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <g id="dial" fill="#00cc00"><circle r="40"/></g>
  <g id="glass"><circle r="30" fill="#ffffff"/></g>
  <g id="hand" fill="#00cc00"><rect width="2" height="30"/></g>
</svg>
)";

// No elements and no background, so only the actions and the optional size formula drive the
// result.
StyleState small_state(std::vector<StyleAction> actions, std::optional<ValueExpression> size = std::nullopt)
{
    return StyleState { .source_svg = std::string(small_face),
        .metadata = FaceMetadata {
            .elements = {}, .actions = std::move(actions), .size = std::move(size), .background = {} } };
}

// The StyledFace of an update that must give one.
StyledFace styled(StyleUpdate update)
{
    EXPECT_TRUE(update.has_value()) << (update ? "" : update.error());
    // An error and a no-change answer both fail the test here; an empty StyledFace is returned so
    // the test can go on.
    if (!update || !*update) {
        ADD_FAILURE() << "the update answers no change";
        return StyledFace {};
    }
    return std::move(**update);
}

// True only for a successful update that gives no face; an error is not a no-change.
bool no_change(StyleUpdate const& update) { return update.has_value() && !update->has_value(); }

using platform::testing::LogCapture;

TEST(StyleState, FirstUpdateGivesAStyledFaceWithoutFade)
{
    // At second 40 the glass is hidden, yet the first update never fades, even though the action
    // asks for 500.
    auto state = small_state({ show({ "glass" }, "$second < 30", Fade { 500 }) });
    auto face = styled(state.update(at_second(40)));
    EXPECT_FALSE(face.fade.has_value());
    // Without a size formula the factor is 0.9.
    EXPECT_EQ(face.size_factor, 0.9f);
    EXPECT_FALSE(holds_id(face.background_svg, "glass"));
    ASSERT_TRUE(state.last_values.has_value());
    ASSERT_EQ(state.last_values->size(), 1u);
    // last_values keeps one entry per action, here the false of the show.
    EXPECT_EQ(state.last_values->front(), FormulaValue::boolean(false));

    // Same time, same values: no face.
    EXPECT_TRUE(no_change(state.update(at_second(40))));
    // Cleared values make the next update behave as the first: a face again, still without a fade.
    state.clear_last_values();
    face = styled(state.update(at_second(40)));
    EXPECT_FALSE(face.fade.has_value());
}

TEST(StyleState, FaceWithoutActionsOrSizeIsWorkedOutOnce)
{
    // With no actions and no size nothing reads the time, so one evaluation serves every later
    // update.
    auto state = small_state({});
    auto const face = styled(state.update(at_second(0)));
    EXPECT_EQ(face.size_factor, 0.9f);
    EXPECT_EQ(face.element_svg, small_face);
    EXPECT_EQ(face.background_svg, small_face);
    EXPECT_FALSE(face.fade.has_value());

    // Were the style evaluated again, 0.9 against 0.5 would be a change.
    state.last_size_factor = 0.5f;
    // The factor set by hand survives both updates, which shows neither one recomputed the style.
    EXPECT_TRUE(no_change(state.update(at_second(1))));
    EXPECT_TRUE(
        no_change(state.update(ClockTime { .hour = 23, .minute = 59, .second = 59, .millisecond = 999 })));
    EXPECT_EQ(state.last_size_factor, 0.5f);
}

TEST(StyleState, StyleThatDoesNotReadTheTimeIsNotEvaluatedAgain)
{
    SettingsMap options;
    // The formula reads only this option, not the time.
    options.insert("glass", OptionValue::boolean(true));
    auto state = small_state({ show({ "glass" }, "$glass", std::nullopt, options) });
    auto const face = styled(state.update(at_second(0)));
    EXPECT_TRUE(holds_id(face.background_svg, "glass"));

    // A formula that would now hide the glass is not looked at: nothing reads the time.
    state.metadata.actions[0].value = expression("false");
    EXPECT_TRUE(no_change(state.update(at_second(30))));
    // The stored value is still the first update's true.
    EXPECT_EQ(state.last_values->front(), FormulaValue::boolean(true));

    // Clearing the values forces an evaluation, which now reads false and hides the glass.
    state.clear_last_values();
    EXPECT_FALSE(holds_id(styled(state.update(at_second(30))).background_svg, "glass"));
}

TEST(StyleState, TimeDependentStyleChangesOnlyWhenAValueChanges)
{
    // The value is true at 0 and 29 and false at 30 and 59; only the update at 30 gives a face.
    auto state = small_state({ show({ "glass" }, "$second < 30") });
    styled(state.update(at_second(0)));
    EXPECT_TRUE(no_change(state.update(at_second(29))));
    auto const face = styled(state.update(at_second(30)));
    EXPECT_FALSE(holds_id(face.background_svg, "glass"));
    EXPECT_TRUE(no_change(state.update(at_second(59))));
}

// Among the actions whose value changed, the longest fade wins. A fadeless change does not cancel
// a fading one, a change in fadeless actions alone gives no fade, and a fade of 0 still counts.
TEST(StyleState, FadeOfTheChangedActions)
{
    struct Case {
        char const* name;
        std::optional<Fade> first_fade;
        char const* first_formula;
        std::optional<Fade> second_fade;
        char const* second_formula;
        std::optional<Fade> expected;
    };
    // Between the two updates $second < 30 turns false; true stays true.
    Case const cases[] = {
        { "both change, 300 and 500", Fade { 300 }, "$second < 30", Fade { 500 }, "$second < 30",
            Fade { 500 } },
        { "both change, 500 and 300", Fade { 500 }, "$second < 30", Fade { 300 }, "$second < 30",
            Fade { 500 } },
        { "a fading and a fadeless change", Fade { 300 }, "$second < 30", std::nullopt, "$second < 30",
            Fade { 300 } },
        { "only a fadeless change", std::nullopt, "$second < 30", Fade { 500 }, "true", std::nullopt },
        { "a fading action that stays", Fade { 300 }, "true", std::nullopt, "$second < 30", std::nullopt },
        { "a zero fade is a fade", Fade { 0 }, "$second < 30", std::nullopt, "true", Fade { 0 } },
    };
    for (auto const& c : cases) {
        auto state = small_state({ show({ "glass" }, c.first_formula, c.first_fade),
            show({ "hand" }, c.second_formula, c.second_fade) });
        // "$second < 30" is true at 10 and false at 40, while "true" stays the same.
        styled(state.update(at_second(10)));
        auto const face = styled(state.update(at_second(40)));
        EXPECT_EQ(face.fade, c.expected) << c.name;
    }
}

TEST(StyleState, SizeChangeAloneGivesAStyledFaceWithoutFade)
{
    // "90 - $second" gives 90 at second 0 (factor 0.9) and 80 at second 10 (factor 0.8).
    auto state = small_state({ show({ "glass" }, "true", Fade { 500 }) }, expression("90 - $second"));
    EXPECT_EQ(styled(state.update(at_second(0))).size_factor, 0.9f);
    // Half a second later the formula still reads second 0, so the factor and the values are
    // unchanged.
    EXPECT_TRUE(no_change(state.update(ClockTime { .hour = 10, .second = 0, .millisecond = 500 })));
    auto const face = styled(state.update(at_second(10)));
    EXPECT_EQ(face.size_factor, 0.8f);
    // A change in size alone gives no fade, whatever fade the actions carry.
    EXPECT_FALSE(face.fade.has_value());
    EXPECT_EQ(state.last_size_factor, 0.8f);
}

TEST(StyleState, SizeFactorOfTheSizeFormula)
{
    struct Case {
        char const* formula;
        std::uint32_t minute;
        std::optional<float> scale;
    };
    // The number is a percentage clamped to 10 to 100: 5 and -inf give 0.1, while 250 and inf give
    // 1.0. Booleans, colours, NaN and failed formulas give no scale, and style_size_factor then
    // falls back to 0.9.
    Case const cases[] = {
        { "90", 0, 0.9f }, { "5", 0, 0.1f }, { "10", 0, 0.1f }, { "100", 0, 1.0f }, { "250", 0, 1.0f },
        { "-inf", 0, 0.1f }, { "inf", 0, 1.0f }, { "55.5", 0, 0.555f }, { "true", 0, std::nullopt },
        { "#ff0000", 0, std::nullopt }, { "nan", 0, std::nullopt }, { "0.0 / 0", 0, std::nullopt },
        { "60 / ($minute - 5)", 5, std::nullopt }, // fails at minute 5 only
    };
    for (auto const& c : cases) {
        FaceMetadata const face { .size = expression(c.formula) };
        auto const time = at_second(0, c.minute);
        // size_scale takes a pointer to the time; the later call passes nullptr for a face with no
        // size formula.
        auto const scale = face.size_scale(&time);
        EXPECT_EQ(scale, c.scale) << c.formula;
        EXPECT_EQ(style_size_factor(face, time), c.scale.value_or(0.9f)) << c.formula;
    }
    EXPECT_FALSE(FaceMetadata {}.size_scale(nullptr).has_value());
    EXPECT_EQ(style_size_factor(FaceMetadata {}, at_second(0)), 0.9f);
}

TEST(StyleState, SizeThatIsNotANumberIsNoChangeOnLaterUpdates)
{
    // The size reads the time, so every update compares; a NaN factor would differ each time.
    auto state = small_state({}, expression("nan + $second"));
    // The NaN factor falls back to 0.9, and later NaNs are treated as that same value rather than
    // a new one.
    EXPECT_EQ(styled(state.update(at_second(0))).size_factor, 0.9f);
    EXPECT_TRUE(no_change(state.update(at_second(1))));
    EXPECT_TRUE(no_change(state.update(at_second(2))));
}

TEST(StyleState, ValuesOfTheWrongKindGiveNoValue)
{
    struct Case {
        char const* name;
        StyleAction action;
        std::optional<FormulaValue> value;
    };
    // Show needs a boolean, and tint and fill need a colour; any other kind of value, or a formula
    // that fails, gives no value.
    Case const cases[] = {
        { "show giving true", show({ "a" }, "$second < 30"), FormulaValue::boolean(true) },
        { "show giving a number", show({ "a" }, "5"), std::nullopt },
        { "show giving a colour", show({ "a" }, "#ff0000"), std::nullopt },
        { "tint giving a colour", tint({ "a" }, Rgb { 0, 204, 0 }, "#ff0000"),
            FormulaValue::color(Rgb { 255, 0, 0 }) },
        { "tint giving true", tint({ "a" }, Rgb { 0, 204, 0 }, "true"), std::nullopt },
        { "fill giving a number", fill({ "a" }, "$second"), std::nullopt },
        { "fill failing", fill({ "a" }, "if(60 / ($minute - 5) > 0, #00ff00, #0000ff)"), std::nullopt },
    };
    std::vector<StyleAction> actions;
    std::vector<std::optional<FormulaValue>> expected;
    for (auto const& c : cases) {
        // Minute 5 makes the "fill failing" formula divide by zero, so its whole if fails.
        auto const time = at_second(10, 5);
        EXPECT_EQ(c.action.evaluate(&time), c.value) << c.name;
        actions.push_back(c.action);
        expected.push_back(c.value);
    }
    // The batch gives one entry per action, in order, each equal to that action's own evaluation.
    EXPECT_EQ(evaluate_style_actions(actions, at_second(10, 5)), expected);
}

TEST(StyleState, HiddenGlassLeavesTheBackgroundAndTheElementsButNotTheElementText)
{
    auto const source = builtin_face_svg();
    ASSERT_TRUE(holds_id(source, "glass"));
    SettingsMap options;
    options.insert("glass", OptionValue::boolean(false));
    options.insert("seconds", OptionValue::boolean(true));
    options.insert("color", OptionValue::color(Rgb { 0, 204, 0 }));
    // glass is both a rotate element and hidden by its option, so it must leave the element list
    // while staying in the element SVG.
    StyleState state {
        .source_svg = source,
        .metadata = FaceMetadata {
            .elements = { rotate("hour_hand"), rotate("minute_hand"), rotate("second_hand"), rotate("beam"), rotate("glass") },
            .actions = {
                show({ "glass" }, "$glass", std::nullopt, options),
                show({ "second_hand" }, "$seconds", std::nullopt, options),
                tint({ "scope", "rings", "dial", "hour_hand", "minute_hand", "second_hand" }, Rgb { 0, 204, 0 }, "$color", options),
            },
        },
    };
    auto const face = styled(state.update(at_second(0)));

    EXPECT_EQ(face.element_svg, source); // a tint to its own colour recolours nothing
    EXPECT_TRUE(holds_id(face.element_svg, "glass"));
    // The background loses the clock elements and the hidden groups; the element SVG keeps both.
    EXPECT_FALSE(holds_id(face.background_svg, "glass"));
    for (auto const* hand : { "hour_hand", "minute_hand", "second_hand", "beam" }) {
        EXPECT_TRUE(holds_id(face.element_svg, hand)) << hand;
        EXPECT_FALSE(holds_id(face.background_svg, hand)) << hand;
    }
    for (auto const* still : { "scope", "rings", "dial" })
        EXPECT_TRUE(holds_id(face.background_svg, still)) << still;
    // Hidden glass is dropped from the list while the other elements keep their order.
    EXPECT_EQ(ids_of(face.elements),
        (std::vector<std::string> { "hour_hand", "minute_hand", "second_hand", "beam" }));
    // The face's own elements are untouched.
    EXPECT_EQ(state.metadata.elements.size(), 5u);
}

TEST(StyleState, BuiltInFaceAsItsMetadataReadsIt)
{
    auto const source = builtin_face_svg();
    SettingsMap settings;
    // Red colour, seconds off, size 80.
    settings.insert("color", OptionValue::color(Rgb { 255, 0, 0 }));
    settings.insert("seconds", OptionValue::boolean(false));
    settings.insert("size", OptionValue::number(80));
    auto metadata = metadata::parse_face_metadata(source, settings);
    ASSERT_TRUE(metadata.has_value()) << metadata.error();
    StyleState state { .source_svg = source, .metadata = std::move(*metadata) };
    // The built-in style reads only settings, so later updates are never evaluated again.
    EXPECT_FALSE(state.metadata.style_needs_time());

    auto const face = styled(state.update(at_second(0)));
    // Size 80 gives factor 0.8.
    EXPECT_EQ(face.size_factor, 0.8f);
    EXPECT_EQ(
        ids_of(face.elements), (std::vector<std::string> { "hour_hand", "minute_hand", "beam", "glass" }));
    EXPECT_TRUE(holds_id(face.element_svg, "second_hand"));
    EXPECT_FALSE(holds_id(face.background_svg, "second_hand"));
    EXPECT_FALSE(holds_id(face.background_svg, "glass"));
    EXPECT_TRUE(holds_id(face.background_svg, "dial"));
    // Every green of the tinted groups has moved; the source keeps its own.
    EXPECT_NE(source.find("#00cc00"), std::string::npos);
    // The tint moves every #00cc00 in the tinted groups to red, leaving none in the element SVG.
    EXPECT_EQ(face.element_svg.find("#00cc00"), std::string::npos);

    EXPECT_TRUE(no_change(state.update(at_second(30))));
}

TEST(StyleState, StyleEditsOfTheValues)
{
    std::vector<StyleAction> const actions {
        show({ "a", "b" }, "true"),
        tint({ "c" }, Rgb { 0, 204, 0 }, "#ff0000"),
        show({ "d" }, "true"),
        fill({ "e", "f" }, "#0000ff"),
        show({ "g" }, "true"),
        tint({ "h" }, Rgb { 1, 2, 3 }, "#ff0000"),
    };
    // Values pair with actions by index. A false show hides a and b, a true show hides nothing, an
    // empty value skips g, and a number given to the last tint is ignored.
    std::vector<std::optional<FormulaValue>> const values {
        FormulaValue::boolean(false), FormulaValue::color(Rgb { 255, 0, 0 }), FormulaValue::boolean(true),
        FormulaValue::color(Rgb { 0, 0, 255 }), std::nullopt,
        FormulaValue::number(3), // not a colour: nothing
    };
    auto const edits = build_style_edits(actions, values);
    EXPECT_EQ(edits.ids_to_hide, (std::vector<std::string> { "a", "b" }));
    ASSERT_EQ(edits.recolors.size(), 2u);
    EXPECT_EQ(edits.recolors[0].ids, (std::vector<std::string> { "c" }));
    // A tint keeps its own from colour and takes the value as its target; a fill takes the value
    // alone.
    EXPECT_EQ(edits.recolors[0].mode,
        (RecolorMode { RecolorTint { .from = Rgb { 0, 204, 0 }, .to = Rgb { 255, 0, 0 } } }));
    EXPECT_EQ(edits.recolors[1].ids, (std::vector<std::string> { "e", "f" }));
    EXPECT_EQ(edits.recolors[1].mode, (RecolorMode { RecolorFill { .color = Rgb { 0, 0, 255 } } }));

    // Only as many entries as both lists hold.
    auto const shorter = build_style_edits(actions, std::span(values).first(1));
    // With one value only the first action is looked at.
    EXPECT_EQ(shorter.ids_to_hide, (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(shorter.recolors.empty());
    // No actions, no edits, whatever values are given.
    EXPECT_TRUE(build_style_edits(std::span(actions).first(0), values).ids_to_hide.empty());
}

TEST(StyleState, FadeOverListsOfDifferentLengths)
{
    std::vector<StyleAction> const actions { show({ "a" }, "true", Fade { 300 }),
        show({ "b" }, "true", Fade { 500 }) };
    std::vector<std::optional<FormulaValue>> const old_values { FormulaValue::boolean(true),
        FormulaValue::boolean(true) };
    std::vector<std::optional<FormulaValue>> const new_values { FormulaValue::boolean(false),
        FormulaValue::boolean(false) };
    // Both change, so the longer 500 wins; a shorter list on either side limits the comparison to
    // the first pair, giving 300; equal lists give no fade.
    EXPECT_EQ(changed_action_fade(actions, old_values, new_values), Fade { 500 });
    EXPECT_EQ(changed_action_fade(actions, std::span(old_values).first(1), new_values), Fade { 300 });
    EXPECT_EQ(changed_action_fade(std::span(actions).first(1), old_values, new_values), Fade { 300 });
    EXPECT_EQ(changed_action_fade(actions, old_values, old_values), std::nullopt);

    // A value that appears or vanishes is a change; a number that is not a number equals nothing.
    std::vector<std::optional<FormulaValue>> const none { std::nullopt, FormulaValue::number(std::nan("")) };
    // True to nothing is a change for a, and true to NaN is a change for b.
    EXPECT_EQ(changed_action_fade(actions, old_values, none), Fade { 500 });
    // Nothing equals nothing, so a is unchanged, but NaN never equals NaN, so b still counts as
    // changed.
    EXPECT_EQ(changed_action_fade(actions, none, none), Fade { 500 });
}

TEST(StyleState, GroupIdsOfTheElements)
{
    struct Case {
        char const* name;
        ElementDescription element;
        std::vector<std::string> ids;
    };
    // A sprite always lists its ten _0 to _9 ids, whatever the SVG holds; glyphs swap those for
    // the prefix's ten ids and add the marker at the end.
    Case const cases[] = {
        { "rotate", rotate("hand"), { "hand" } },
        { "rotate with a pivot", rotate("hand", "hand_pivot"), { "hand", "hand_pivot" } },
        { "text", text("minutes"), { "minutes" } },
        { "sprite", sprite("tens"),
            { "tens", "tens_0", "tens_1", "tens_2", "tens_3", "tens_4", "tens_5", "tens_6", "tens_7",
                "tens_8", "tens_9" } },
        { "sprite with glyphs", sprite("tens", GlyphPlacement { .prefix = "font", .marker = "slot" }),
            { "tens", "font_0", "font_1", "font_2", "font_3", "font_4", "font_5", "font_6", "font_7",
                "font_8", "font_9", "slot" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(element_group_ids(c.element), c.ids) << c.name;
    // An empty prefix still gives the ten suffixed ids.
    EXPECT_EQ(glyph_group_ids(GlyphPlacement { .prefix = "" }),
        (std::vector<std::string> { "_0", "_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9" }));
}

TEST(StyleState, StripCutsClockGroupsAndHiddenGroups)
{
    std::string svg = "<svg>";
    for (auto const* id : { "tens", "tens_0", "tens_9", "font_3", "slot", "dial", "glass", "Dial" })
        svg += std::string("<g id=\"") + id + "\"/>";
    svg += "</svg>";

    struct Case {
        char const* name;
        std::vector<ElementDescription> elements;
        std::vector<std::string> hidden;
        std::string expected;
    };
    // The cut takes the clock element and its group ids and matches whole ids by case: without
    // glyphs tens and its frames go but font_3 and slot stay, with glyphs it is the other way
    // round, and Dial, dial_0 or DIAL cut nothing.
    Case const cases[] = {
        { "nothing to cut", {}, {}, svg },
        { "sprite without glyphs", { sprite("tens") }, {},
            R"(<svg><g id="font_3"/><g id="slot"/><g id="dial"/><g id="glass"/><g id="Dial"/></svg>)" },
        { "sprite with glyphs", { sprite("tens", GlyphPlacement { .prefix = "font", .marker = "slot" }) }, {},
            R"(<svg><g id="tens_0"/><g id="tens_9"/><g id="dial"/><g id="glass"/><g id="Dial"/></svg>)" },
        { "hidden ids that do not exist", {}, { "nothing", "dial_0", "DIAL" }, svg },
        { "clock and hidden groups", { sprite("tens"), rotate("dial") }, { "glass" },
            R"(<svg><g id="font_3"/><g id="slot"/><g id="Dial"/></svg>)" },
    };
    for (auto const& c : cases) {
        auto const stripped = strip_clock_elements(svg, c.elements, c.hidden);
        EXPECT_EQ(stripped, c.expected) << c.name;
    }
}

TEST(StyleState, HiddenIdsThatDoNotExistChangeNothing)
{
    // Glass differs from glass by case, so nothing is hidden and both SVGs are the source as it
    // was.
    auto state = small_state({ show({ "absent", "Glass" }, "false") });
    auto const face = styled(state.update(at_second(0)));
    EXPECT_EQ(face.element_svg, small_face);
    EXPECT_EQ(face.background_svg, small_face);

    std::vector<ElementDescription> elements;
    elements.push_back(rotate("hand"));
    elements.push_back(text("Glass"));
    // Matching is by whole id with case: han does not drop hand, and glass does not drop Glass.
    std::vector<std::string> const hidden { "absent", "glass", "han" };
    EXPECT_EQ(ids_of(retain_shown_elements(std::move(elements), hidden)),
        (std::vector<std::string> { "hand", "Glass" }));
}

TEST(StyleState, ElementsOfHiddenIdsAreDroppedInOrder)
{
    std::vector<ElementDescription> elements;
    for (auto const* id : { "a", "b", "c", "b", "d" })
        elements.push_back(rotate(id));
    // Every copy of a hidden id goes; the rest keep their order.
    std::vector<std::string> const hidden { "d", "b" };
    EXPECT_EQ(
        ids_of(retain_shown_elements(std::move(elements), hidden)), (std::vector<std::string> { "a", "c" }));
}

// A show of thousands of ids over thousands of groups: exactly the listed groups and elements go.
TEST(StyleState, LongShowListsHideExactlyTheirGroups)
{
    // e0 to e2999 exist and the show hides e0, e2 … e5998. e4 is hidden, so only e1 stays an
    // element, and as a clock element it is cut from the background, which starts at e3.
    constexpr int count = 3000;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)";
    std::string ids;
    for (int i = 0; i < count; ++i) {
        svg += fmt::format(R"(<g id="e{}"/>)", i);
        // The show takes its ids as one space-separated list.
        ids += fmt::format("{}e{}", i == 0 ? "" : " ", 2 * i);
    }
    auto const source = svg + "<metadata><vantrelle><show id=\"" + ids
        + "\" value=\"false\"/><rotate id=\"e1\" value=\"0\"/>"
        + "<rotate id=\"e4\" value=\"0\"/></vantrelle></metadata></svg>";
    auto metadata = metadata::parse_face_metadata(source, {});
    ASSERT_TRUE(metadata) << metadata.error();
    StyleState state { .source_svg = source, .metadata = std::move(*metadata) };
    auto const face = styled(state.update(at_second(0)));
    std::string expected = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)";
    for (int i = 3; i < count; i += 2)
        expected += fmt::format(R"(<g id="e{}"/>)", i);
    // Only the groups are compared; what follows them in the background is left out.
    EXPECT_EQ(face.background_svg.substr(0, expected.size()), expected);
    EXPECT_EQ(ids_of(face.elements), (std::vector<std::string> { "e1" }));
}

TEST(StyleState, TintWithoutAColourKeepsTheSourceColours)
{
    // Before second 30 the tint gives red; after that it gives the number 0, which is no colour
    // and so tints nothing.
    auto state = small_state({ tint({ "dial" }, Rgb { 0, 204, 0 }, "if($second < 30, #ff0000, 0)") });
    auto const red = styled(state.update(at_second(0)));
    EXPECT_NE(red.element_svg, small_face);
    EXPECT_EQ(red.element_svg.find("#00cc00"), red.element_svg.rfind("#00cc00")); // the hand keeps its colour
    // With no clock elements the background and the element SVG are the same text.
    EXPECT_EQ(red.background_svg, red.element_svg);

    // From a colour to none is a change: the parts take the source's colours again.
    auto const plain = styled(state.update(at_second(30)));
    EXPECT_EQ(plain.element_svg, small_face);
    // The missing value is stored like any other, so second 45 is no change.
    EXPECT_EQ(state.last_values->front(), std::nullopt);
    EXPECT_TRUE(no_change(state.update(at_second(45))));
}

TEST(StyleState, FillPaintsTheGroupAndShowsTheRecolouredTextInBoth)
{
    // The colour is written in upper case and comes out lower-cased in both SVGs, because the text
    // holds no clock element to cut.
    auto state = small_state({ fill({ "hand" }, "#FF8000"), show({ "glass" }, "false") });
    auto const face = styled(state.update(at_second(0)));
    EXPECT_NE(face.element_svg.find(R"(<g id="hand" fill="#ff8000">)"), std::string::npos);
    EXPECT_NE(face.background_svg.find(R"(<g id="hand" fill="#ff8000">)"), std::string::npos);
    EXPECT_TRUE(holds_id(face.element_svg, "glass"));
    EXPECT_FALSE(holds_id(face.background_svg, "glass"));
}

TEST(StyleState, TextThatCannotBeParsedStaysInTheBackgroundWithAWarning)
{
    LogCapture const warnings("warn");
    // The source does not parse, so cutting out the hand fails; both SVGs stay the source and one
    // warning is logged.
    StyleState state {
        .source_svg = "<svg><g id=\"hand\">",
        .metadata =
            FaceMetadata { .elements = { rotate("hand") }, .actions = { show({ "glass" }, "$second < 30") } },
    };
    auto const face = styled(state.update(at_second(0)));
    EXPECT_EQ(face.background_svg, state.source_svg);
    EXPECT_EQ(face.element_svg, state.source_svg);
    ASSERT_EQ(warnings.lines().size(), 1u);
    auto const line = warnings.lines().front().text;
    EXPECT_NE(line.find("WARN  vantrelle_core::renderer::svg::renderer] Clock elements stay in the "
                        "background: Failed to parse SVG: "),
        std::string::npos)
        << line;
    // Second 10 gives the same value as second 0, so there is no change.
    EXPECT_TRUE(no_change(state.update(at_second(10))));
}

TEST(StyleState, RecolouringErrorIsAnsweredAndItsValuesAreKept)
{
    LogCapture const warnings("warn");
    // Recolouring needs to parse the source, so the update answers the parse error.
    auto state = StyleState { .source_svg = "<svg><g id=\"hand\">",
        .metadata = FaceMetadata { .actions = { fill({ "hand" }, "if($second < 30, #ff0000, #00ff00)") } } };
    auto const update = state.update(at_second(0));
    ASSERT_FALSE(update.has_value());
    EXPECT_TRUE(update.error().starts_with("Failed to parse SVG: ")) << update.error();
    ASSERT_TRUE(state.last_values.has_value());
    // The values are stored even though the update failed, so the same values at second 10 are not
    // retried, while the change to green at 40 is tried and fails again.
    EXPECT_EQ(state.last_values->front(), FormulaValue::color(Rgb { 255, 0, 0 }));
    // The same values are not tried again; the next change is.
    EXPECT_TRUE(no_change(state.update(at_second(10))));
    EXPECT_FALSE(state.update(at_second(40)).has_value());
}

}
}

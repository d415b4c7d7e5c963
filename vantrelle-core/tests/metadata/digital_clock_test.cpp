/*
 * Checks that a digital-clock element in the face metadata expands into one sprite element per
 * digit part, plus a show action for its am/pm part. Each test writes a face inline with face_svg
 * and parses it with parse_face. It then inspects the elements, actions and warnings that come
 * back, along with the count of marker-renderer opens. The formulas the clock writes are evaluated
 * at 14:37:59.500. Refused formats, fades and parts are matched against exact warning texts or
 * warning prefixes.
 */
#include "vantrelle-core/src/metadata/digital_clock.hpp"

#include "vantrelle-core/tests/metadata/face_support.hpp"

#include <gtest/gtest.h>

namespace vantrelle_core::metadata {
namespace {

using settings::OptionValue;
using settings::SettingsMap;
using testing::face_svg;
using testing::parse_face;

// Every part kind appears once, with loose text and an XML comment among them; the expected part
// lists show that only the seven tagged parts become elements, in the order written.
std::string const all_parts =
    R"(<hour1 id="h1"/><hour2 id="h2"/> text <!-- c --><minute1 id="m1"/><minute2 id="m2"/>
    <second1 id="s1"/><second2 id="s2"/><ampm id="ap"/>)";

// One expected sprite element: its id, the formula source the clock writes for that part, and the
// number the formula gives at 14:37:59.
struct ExpectedPart {
    char const* id;
    char const* source;
    float at_14_37_59;
};

TEST(DigitalClock, WrittenFormulas)
{
    // Each case gives the face children, the settings passed to the parser, the expected parts,
    // and the source and result of the am/pm show action.
    struct Case {
        char const* name;
        std::string children;
        SettingsMap settings;
        std::vector<ExpectedPart> parts;
        char const* show_source;
        bool shown;
    };
    // Overrides the option "hours" with the 12-hour format. In the last case the formula source
    // still reads "($hours) == 12", but $hours now gives 12 instead of the 24 written in the face.
    SettingsMap twelve;
    twelve.insert("hours", OptionValue::time_format(settings::TimeFormat::Hours12));
    // The format text goes into the hour formulas in parentheses, whether it is a number or an
    // option reference. With 24, "if((24) == 12, $hour12, $hour)" picks $hour = 14, so the tens
    // digit is 14 / 10 = 1 and the ones digit is 14 % 10 = 4. With 12 it picks $hour12 = 2, giving
    // 0 and 2. The expected 1 for "ap" (14 / 12) shows that these divisions drop the fraction.
    Case const cases[] = {
        { "default format", "<digital-clock>" + all_parts + "</digital-clock>", {},
            {
                { "h1", "if((24) == 12, $hour12, $hour) / 10", 1 },
                { "h2", "if((24) == 12, $hour12, $hour) % 10", 4 },
                { "m1", "$minute / 10", 3 },
                { "m2", "$minute % 10", 7 },
                { "s1", "$second / 10", 5 },
                { "s2", "$second % 10", 9 },
                { "ap", "$hour / 12", 1 },
            },
            "(24) == 12", false },
        { "twelve hours", R"(<digital-clock format="12">)" + all_parts + "</digital-clock>", {},
            {
                { "h1", "if((12) == 12, $hour12, $hour) / 10", 0 },
                { "h2", "if((12) == 12, $hour12, $hour) % 10", 2 },
                { "m1", "$minute / 10", 3 },
                { "m2", "$minute % 10", 7 },
                { "s1", "$second / 10", 5 },
                { "s2", "$second % 10", 9 },
                { "ap", "$hour / 12", 1 },
            },
            "(12) == 12", true },
        { "format from an option",
            R"(<option name="hours" value="24"/><digital-clock format="$hours"><hour2 id="h2"/><ampm id="ap"/></digital-clock>)",
            {}, { { "h2", "if(($hours) == 12, $hour12, $hour) % 10", 4 }, { "ap", "$hour / 12", 1 } },
            "($hours) == 12", false },
        { "the setting switches the option",
            R"(<option name="hours" value="24"/><digital-clock format="$hours"><hour2 id="h2"/><ampm id="ap"/></digital-clock>)",
            twelve, { { "h2", "if(($hours) == 12, $hour12, $hour) % 10", 2 }, { "ap", "$hour / 12", 1 } },
            "($hours) == 12", true },
    };
    // The half second checks that the seconds digits use only whole seconds: "$second % 10" still
    // gives 9.
    ClockTime const time { .hour = 14, .minute = 37, .second = 59, .millisecond = 500 };
    for (auto const& c : cases) {
        auto const parsed = parse_face(face_svg(c.children), c.settings);
        ASSERT_TRUE(parsed.result.has_value()) << c.name << ": " << parsed.result.error();
        EXPECT_TRUE(parsed.warnings.empty())
            << c.name << ": " << (parsed.warnings.empty() ? "" : parsed.warnings[0]);
        auto const& face = *parsed.result;
        // One element per part, so a part that vanished or was doubled shows up here before the
        // per-part checks index into the list.
        ASSERT_EQ(face.elements.size(), c.parts.size()) << c.name;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            auto const& element = face.elements[i];
            EXPECT_EQ(element.id, c.parts[i].id) << c.name;
            // A null sprite means the part became some other transform kind.
            auto const* sprite = element.transform.sprite_if();
            ASSERT_NE(sprite, nullptr) << c.name;
            EXPECT_EQ(sprite->value_expr.source(), c.parts[i].source) << c.name;
            // No part here gives glyphs and at, so none carries a glyph placement.
            EXPECT_FALSE(sprite->glyphs.has_value());
            EXPECT_FLOAT_EQ(sprite->value_expr.evaluate_number(&time), c.parts[i].at_14_37_59)
                << c.name << " " << c.parts[i].id;
        }
        // Only the ampm part produces an action: a show of "ap" that is false under 24 hours and
        // true under 12, with no fade because the clock gives none.
        ASSERT_EQ(face.actions.size(), 1u) << c.name;
        auto const& show = face.actions[0];
        EXPECT_TRUE(show.kind.is_show());
        EXPECT_EQ(show.ids, (std::vector<std::string> { "ap" }));
        EXPECT_EQ(show.value.source(), c.show_source) << c.name;
        EXPECT_EQ(show.evaluate(&time), FormulaValue::boolean(c.shown)) << c.name;
        EXPECT_FALSE(show.fade.has_value());
    }
}

// Each case lists the ids of the elements that survive and the exact warnings. The face itself
// always parses. A bad format or fade on the clock drops the whole clock with one warning, while a
// bad part drops just that part. The format must evaluate to 12 or 24, so "12.0" passes while 13,
// 12.5, a boolean option and a colour are refused.
TEST(DigitalClock, Refusals)
{
    struct Case {
        std::string children;
        std::vector<std::string> elements;
        std::vector<std::string> warnings;
    };
    // Warnings name the clock tag with its id when one is given, and part warnings add the part
    // tag with its id. Expectations ending in "..." leave the rest of the text, such as a parser
    // message, open.
    Case const cases[] = {
        { R"(<digital-clock id="c" format="13"><hour1 id="h"/></digital-clock>)", {},
            { R"(<digital-clock id="c"> ignored: format '13' must give 12 or 24)" } },
        { R"(<digital-clock format="12.5"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock> ignored: format '12.5' must give 12 or 24" } },
        { R"(<digital-clock format="12.0"><hour1 id="h"/></digital-clock>)", { "h" }, {} },
        { R"(<option name="f" value="true"/><digital-clock format="$f"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock> ignored: format '$f' must give 12 or 24" } },
        { R"(<digital-clock format="#00cc00"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock> ignored: format '#00cc00' must give 12 or 24" } },
        { R"(<digital-clock format="$nope"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock> ignored: formula '$nope' fails: unknown variable $nope" } },
        { R"(<digital-clock format="(12"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock> ignored: formula '(12' does not parse: ..." } },
        { R"(<digital-clock format="" id="e"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock id=\"e\"> ignored: ..." } },
        { R"(<digital-clock fade="soon"><hour1 id="h"/></digital-clock>)", {},
            { "<digital-clock> ignored: fade must be a whole number of milliseconds, got 'soon'" } },
        { R"(<digital-clock><hour1 id="h1"/><minute2 id="m2"/><secnd2 id="x"/></digital-clock>)",
            { "h1", "m2" }, { R"(<digital-clock><secnd2 id="x"> ignored: unknown part)" } },
        { R"(<digital-clock><hour1 id="a b"/><hour2/><minute1 id=" "/></digital-clock>)", {},
            {
                R"(<digital-clock><hour1 id="a b"> ignored: it is one group, id names several)",
                "<digital-clock><hour2> ignored: it needs id",
                R"(<digital-clock><minute1 id=" "> ignored: it needs id)",
            } },
        { R"(<digital-clock fade="100"><second1 id="s" fade="-5"/><second2 id="t"/></digital-clock>)",
            { "t" },
            { R"(<digital-clock><second1 id="s"> ignored: fade must be a whole number of milliseconds, got '-5')" } },
        { R"(<digital-clock><second2 id="s" glyphs="font"/><ampm id="ap" at="m"/></digital-clock>)", {},
            {
                R"(<digital-clock><second2 id="s"> ignored: glyphs and at must be given together)",
                R"(<digital-clock><ampm id="ap"> ignored: glyphs and at must be given together)",
            } },
        // A part's own value and other attributes are not read.
        { R"(<digital-clock><second2 id="s" value="#ff0000" center-x="q"/></digital-clock>)", { "s" }, {} },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_face(face_svg(c.children));
        ASSERT_TRUE(parsed.result.has_value()) << c.children << ": " << parsed.result.error();
        std::vector<std::string> ids;
        for (auto const& element : parsed.result->elements)
            ids.push_back(element.id);
        EXPECT_EQ(ids, c.elements) << c.children;
        // Warnings are compared by position, so the counts must agree first.
        ASSERT_EQ(parsed.warnings.size(), c.warnings.size()) << c.children;
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            std::string_view want = c.warnings[i];
            // "..." is not part of the warning; only the text before it must open the actual
            // warning.
            if (want.ends_with("...")) {
                want.remove_suffix(3);
                EXPECT_TRUE(parsed.warnings[i].starts_with(want)) << parsed.warnings[i];
            } else {
                EXPECT_EQ(parsed.warnings[i], want);
            }
        }
    }
}

TEST(DigitalClock, FadesAndGlyphs)
{
    std::string const drawing =
        R"(<rect id="slot" x="0" y="0" width="10" height="10"/><rect id="dot" x="50" y="50" width="4" height="2"/>)";
    // The show actions before and after the clock check where the clock's am/pm action lands in
    // the action list.
    auto const parsed = parse_face(face_svg(R"(<show id="before" value="true"/>
        <digital-clock fade="300">
          <second2 id="s" glyphs="font" at="slot"/>
          <minute2 id="m" glyphs="font" at="slot" fade="50"/>
          <ampm id="ap" glyphs="sign" at="dot" fade="+0"/>
          <hour2 id="h"/>
        </digital-clock>
        <show id="after" value="true"/>)",
        {}, drawing));
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    EXPECT_TRUE(parsed.warnings.empty());
    auto const& face = *parsed.result;
    ASSERT_EQ(face.elements.size(), 4u);
    EXPECT_EQ(face.elements[0].transform.fmt_debug(),
        R"(Sprite { value_expr: ValueExpression("$second % 10"), glyphs: Some(GlyphPlacement { prefix: "font", marker: "slot", position: Some((5.0, 5.0)), fade: Some(300ms) }) })");
    EXPECT_EQ(face.elements[1].transform.sprite_if()->glyphs->fade, Fade { 50 });
    EXPECT_EQ(face.elements[2].transform.fmt_debug(),
        R"(Sprite { value_expr: ValueExpression("$hour / 12"), glyphs: Some(GlyphPlacement { prefix: "sign", marker: "dot", position: Some((52.0, 51.0)), fade: Some(0ns) }) })");
    // The hour part gives no glyphs, so it gets no placement even though the clock has a fade.
    EXPECT_FALSE(face.elements[3].transform.sprite_if()->glyphs.has_value());

    // The am/pm action stands where its part stood, with the part's own fade.
    ASSERT_EQ(face.actions.size(), 3u);
    EXPECT_EQ(face.actions[0].ids, (std::vector<std::string> { "before" }));
    EXPECT_EQ(face.actions[1].ids, (std::vector<std::string> { "ap" }));
    EXPECT_EQ(face.actions[1].fade, Fade { 0 });
    EXPECT_EQ(face.actions[2].ids, (std::vector<std::string> { "after" }));
    // Three parts name markers, yet the renderer is opened only once for the whole face.
    EXPECT_EQ(parsed.marker_opens, 1);
}

// An ampm part without its own fade leaves the clock's fade of 1500 ms on its show action, which
// prints as 1.5s.
TEST(DigitalClock, AmpmActionTakesTheClockFade)
{
    auto const parsed =
        parse_face(face_svg(R"(<digital-clock format="12" fade="1500"><ampm id="ap"/></digital-clock>)"));
    ASSERT_TRUE(parsed.result.has_value());
    ASSERT_EQ(parsed.result->actions.size(), 1u);
    EXPECT_EQ(parsed.result->actions[0].fade, Fade { 1500 });
    EXPECT_EQ(debug_form(parsed.result->actions[0].fade), "Some(1.5s)");
}

}
}

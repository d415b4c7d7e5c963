/*
 * Checks the face model's value types directly, without any SVG. It covers the debug texts of
 * floats, durations, fades and element transforms, and the saturating conversion of fades to
 * nanoseconds. It also checks the both-or-neither rule of glyph placements and that cloned
 * elements and actions share compiled formulas. Finally it tests how the size scale and style
 * actions evaluate against a clock time. Formulas are compiled with empty settings through the
 * expression helper.
 */
#include "vantrelle-core/src/metadata/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrelle_core::metadata {
namespace {

// Compiles a formula with no options. A compile failure is reported with the source and the error
// as a non-fatal failure.
ValueExpression expression(std::string_view source)
{
    auto made = ValueExpression::create(source, settings::SettingsMap {});
    EXPECT_TRUE(made.has_value()) << source << ": " << (made ? "" : made.error());
    return std::move(*made);
}

// Whole numbers keep one decimal digit, and other values print with the shortest digits that read
// back as the same float. For example, 123456792 prints as 123456790.0. Very small (1e-5) and very
// large (1e16) values switch to exponent form, while 9.999999e15 is still written out. NaN and the
// infinities print as words.
TEST(FaceModel, FloatDebugForms)
{
    struct Case {
        float value;
        char const* text;
    };
    Case const cases[] = {
        { 120.0f, "120.0" },
        { 80.5f, "80.5" },
        { 0.0f, "0.0" },
        { -0.0f, "-0.0" },
        { -2.25f, "-2.25" },
        { 0.1f, "0.1" },
        { 0.0001f, "0.0001" },
        { 1e-5f, "1e-5" },
        { 1.5e-5f, "1.5e-5" },
        { 1e16f, "1e16" },
        { 9.999999e15f, "9999999000000000.0" },
        { 123456792.0f, "123456790.0" },
        { 3.4028235e38f, "3.4028235e38" },
        { std::numeric_limits<float>::denorm_min(), "1e-45" },
        { std::numeric_limits<float>::quiet_NaN(), "NaN" },
        { std::numeric_limits<float>::infinity(), "inf" },
        { -std::numeric_limits<float>::infinity(), "-inf" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(debug_form_f32(c.value), c.text) << c.text;
}

// The unit is the largest one that keeps the value at least 1 (ns, µs, ms, s), with trailing zeros
// dropped, so 1 s plus 1 ns needs all nine decimals. Fade counts milliseconds: Fade 1500 prints as
// 1.5s, and UINT64_MAX ms prints as seconds with three decimals.
TEST(FaceModel, DurationDebugForms)
{
    struct Case {
        std::uint64_t seconds;
        std::uint32_t nanoseconds;
        char const* text;
    };
    Case const cases[] = {
        { 0, 0, "0ns" },
        { 0, 850'000, "850µs" },
        { 0, 12'304'000, "12.304ms" },
        { 0, 999, "999ns" },
        { 0, 1'500, "1.5µs" },
        { 1, 500'000'000, "1.5s" },
        { 2, 0, "2s" },
        { 1, 1, "1.000000001s" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(debug_form_duration(c.seconds, c.nanoseconds), c.text) << c.text;

    EXPECT_EQ(debug_form(std::optional<Fade> {}), "None");
    EXPECT_EQ(debug_form(std::optional<Fade> { Fade { 0 } }), "Some(0ns)");
    EXPECT_EQ(debug_form(Fade { 300 }), "300ms");
    EXPECT_EQ(debug_form(Fade { 1500 }), "1.5s");
    EXPECT_EQ(debug_form(Fade { 2000 }), "2s");
    EXPECT_EQ(debug_form(Fade { UINT64_MAX }), "18446744073709551.615s");

    // The nanosecond count is signed 64-bit, whose maximum is 9,223,372,036,854,775,807. Thus
    // 9,223,372,036,854 ms × 1,000,000 still fits, but one more millisecond would overflow and
    // saturates to nanoseconds::max().
    EXPECT_EQ(fade_nanoseconds(Fade { 1500 }), std::chrono::milliseconds { 1500 });
    EXPECT_EQ(
        fade_nanoseconds(Fade { 9'223'372'036'854 }), std::chrono::nanoseconds { 9'223'372'036'854'000'000 });
    EXPECT_EQ(fade_nanoseconds(Fade { 9'223'372'036'855 }), std::chrono::nanoseconds::max());
    EXPECT_EQ(fade_nanoseconds(Fade { UINT64_MAX }), std::chrono::nanoseconds::max());
}

// Unset optional fields print as None, and set ones wrap their value in Some(...).
TEST(FaceModel, TransformDebugForms)
{
    ElementTransform const minute { ElementTransform::Rotate {
        .angle_expr = expression("$minute * 6 + $second * 0.1") } };
    EXPECT_EQ(minute.fmt_debug(),
        R"(Rotate { angle_expr: ValueExpression("$minute * 6 + $second * 0.1"), center: None, pivot: None })");

    ElementTransform const pivoted { ElementTransform::Rotate {
        .angle_expr = expression("$second * 6"),
        .center = CanvasPosition { 250, 250 },
        .pivot = "hub",
    } };
    EXPECT_EQ(pivoted.fmt_debug(),
        R"(Rotate { angle_expr: ValueExpression("$second * 6"), center: Some((250.0, 250.0)), pivot: Some("hub") })");

    // The source contains a quote and a backslash inside a string literal; the debug form escapes
    // each of those again inside its own quotes.
    ElementTransform const text { ElementTransform::Text {
        .value_expr = expression(R"x(len("a\"b\\") > 0)x") } };
    EXPECT_EQ(text.fmt_debug(), R"x(Text { value_expr: ValueExpression("len(\"a\\\"b\\\\\") > 0") })x");

    ElementTransform const sprite { ElementTransform::Sprite { .value_expr = expression("$second % 10") } };
    EXPECT_EQ(sprite.fmt_debug(), R"(Sprite { value_expr: ValueExpression("$second % 10"), glyphs: None })");

    ElementTransform const glyphs { ElementTransform::Sprite {
        .value_expr = expression("$minute"),
        .glyphs = GlyphPlacement { .prefix = "digit",
            .marker = "slot",
            .position = CanvasPosition { 120, 80.5f },
            .fade = Fade { 0 } },
    } };
    EXPECT_EQ(glyphs.fmt_debug(),
        R"(Sprite { value_expr: ValueExpression("$minute"), glyphs: Some(GlyphPlacement { prefix: "digit", marker: "slot", position: Some((120.0, 80.5)), fade: Some(0ns) }) })");
}

// create yields an error only when exactly one of glyphs and at is given. Neither gives an empty
// placement without error, even with a fade. A new placement has no position until a marker is
// resolved.
TEST(FaceModel, GlyphPlacementNeedsBothAttributes)
{
    auto both = GlyphPlacement::create("font", "slot", Fade { 300 });
    ASSERT_TRUE(both.has_value());
    ASSERT_TRUE(both->has_value());
    EXPECT_EQ((*both)->prefix, "font");
    EXPECT_EQ((*both)->marker, "slot");
    EXPECT_FALSE((*both)->position.has_value());
    EXPECT_EQ((*both)->fade, Fade { 300 });

    auto neither = GlyphPlacement::create(std::nullopt, std::nullopt, Fade { 1 });
    ASSERT_TRUE(neither.has_value());
    EXPECT_FALSE(neither->has_value());

    for (auto const& [glyphs, at] :
        { std::pair<std::optional<std::string_view>, std::optional<std::string_view>> {
              "font", std::nullopt },
            { std::nullopt, "slot" } }) {
        auto alone = GlyphPlacement::create(glyphs, at, std::nullopt);
        ASSERT_FALSE(alone.has_value());
        EXPECT_EQ(alone.error(), "glyphs and at must be given together");
    }
}

// The clones are made inside a scope that destroys the originals. Inside the scope both copies
// hold the same compiled formula (use count 2). Afterwards the clone is its sole owner (count 1)
// and still evaluates. At 1:02:15, "$second * 6" gives 90 and "$minute % 10" gives 2.
TEST(FaceModel, ClonesShareFormulasAndOutliveTheOriginal)
{
    std::vector<ElementDescription> copy;
    std::vector<StyleAction> actions_copy;
    formula::Formula const* shared = nullptr;
    {
        std::vector<ElementDescription> elements;
        elements.push_back({ .id = "hand",
            .transform = {
                ElementTransform::Rotate { .angle_expr = expression("$second * 6"), .pivot = "hub" } } });
        elements.push_back({ .id = "digit",
            .transform = { ElementTransform::Sprite { .value_expr = expression("$minute % 10"),
                .glyphs = GlyphPlacement { .prefix = "g",
                    .marker = "m",
                    .position = CanvasPosition { 1, 2 },
                    .fade = Fade { 5 } } } } });
        std::vector<StyleAction> actions;
        actions.push_back({ .ids = { "a", "b" },
            .value = expression("#ff0000"),
            .fade = Fade { 7 },
            .kind = { StyleActionKind::Tint { .from = { 0, 204, 0 } } } });
        shared = elements[0].transform.rotate_if()->angle_expr.formula().get();
        copy = clone_element_descriptions(elements);
        actions_copy = clone_style_actions(actions);
        EXPECT_EQ(elements[0].transform.rotate_if()->angle_expr.formula().use_count(), 2);
    }
    ASSERT_EQ(copy.size(), 2u);
    auto const& rotate = *copy[0].transform.rotate_if();
    EXPECT_EQ(rotate.angle_expr.formula().get(), shared);
    EXPECT_EQ(rotate.angle_expr.formula().use_count(), 1);
    ClockTime const time { .hour = 1, .minute = 2, .second = 15 };
    EXPECT_FLOAT_EQ(rotate.angle_expr.evaluate_number(&time), 90.0f);
    EXPECT_EQ(rotate.pivot, "hub");
    auto const& sprite = *copy[1].transform.sprite_if();
    EXPECT_FLOAT_EQ(sprite.value_expr.evaluate_number(&time), 2.0f);
    EXPECT_EQ(sprite.glyphs->position, (CanvasPosition { 1, 2 }));
    EXPECT_EQ(sprite.glyphs->fade, Fade { 5 });

    ASSERT_EQ(actions_copy.size(), 1u);
    EXPECT_EQ(actions_copy[0].ids, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(actions_copy[0].fade, Fade { 7 });
    ASSERT_NE(actions_copy[0].kind.tint_if(), nullptr);
    EXPECT_EQ(actions_copy[0].kind.tint_if()->from, (Rgb { 0, 204, 0 }));
    EXPECT_EQ(actions_copy[0].evaluate(&time), FormulaValue::color({ 255, 0, 0 }));
}

// Cases from evaluation at midnight: 90 gives 0.9, and the scale is held between 0.1 and 1.0, so 5
// gives 0.1 and 250 gives 1.0, while an infinite result also gives 1.0. Booleans, colours and NaN
// results give no scale, and so does a face without a size expression.
TEST(FaceModel, SizeScaleIsLimitedAndNeverNaN)
{
    struct Case {
        char const* source;
        std::optional<float> scale;
    };
    Case const cases[] = {
        { "90", 0.9f },
        { "5", 0.1f },
        { "250", 1.0f },
        { "true", std::nullopt },
        { "#ff0000", std::nullopt },
        { "0.0 / 0.0", std::nullopt },
        { "math::sqrt(-1.0)", std::nullopt },
        { "1.0 / 0.0", 1.0f },
    };
    for (auto const& c : cases) {
        auto made = ValueExpression::create(c.source, {});
        if (!made) {
            ADD_FAILURE() << c.source << ": " << made.error();
            continue;
        }
        FaceMetadata face;
        face.size = std::move(*made);
        ClockTime const midnight {};
        auto const scale = face.size_scale(&midnight);
        EXPECT_EQ(scale.has_value(), c.scale.has_value()) << c.source;
        if (scale && c.scale) {
            EXPECT_FLOAT_EQ(*scale, *c.scale) << c.source;
        }
    }
    EXPECT_FALSE(FaceMetadata {}.size_scale(nullptr).has_value());
}

// A face needs the time for its style only when its size or some action formula reads a clock
// variable such as $second. An option like $glass or a constant size does not count.
TEST(FaceModel, StyleNeedsTimeAndActionKinds)
{
    settings::SettingsMap options;
    options.insert("glass", settings::OptionValue::boolean(true));
    auto show = [&](std::string_view source) {
        auto made = ValueExpression::create(source, options);
        EXPECT_TRUE(made.has_value()) << source;
        return StyleAction {
            .ids = { "x" }, .value = std::move(*made), .kind = { StyleActionKind::Show {} }
        };
    };
    FaceMetadata face;
    face.actions.push_back(show("$glass"));
    EXPECT_FALSE(face.style_needs_time());
    face.size = expression("90");
    EXPECT_FALSE(face.style_needs_time());
    face.size = expression("$second + 50");
    EXPECT_TRUE(face.style_needs_time());
    face.size.reset();
    face.actions.push_back(show("$second % 2 == 0"));
    EXPECT_TRUE(face.style_needs_time());

    // At second 1, "1 % 2 == 0" is false. A Show action accepts only a truth value, so a number
    // gives no value, and a Fill action given a truth value gives none either.
    ClockTime const odd { .second = 1 };
    EXPECT_EQ(face.actions[1].evaluate(&odd), FormulaValue::boolean(false));
    auto const number = show("$second % 2");
    EXPECT_FALSE(number.evaluate(&odd).has_value()); // a number is no truth value
    StyleAction const fill {
        .ids = { "x" }, .value = expression("true"), .kind = { StyleActionKind::Fill {} }
    };
    EXPECT_FALSE(fill.evaluate(&odd).has_value());
}

}
}

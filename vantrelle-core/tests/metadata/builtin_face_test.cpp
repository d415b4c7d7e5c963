/*
 * Parses the built-in face SVG shipped with the host, using the host's default options. It checks
 * the options the face declares, the order of its show and tint actions, its rotating elements and
 * their angle formulas, its size formula and its background. The angles are traced at fixed times,
 * option changes are checked against the style actions' results, and parsing is repeated under a
 * German locale to confirm the same result.
 */
#include "vantrelle-core/src/metadata/parser.hpp"

#include "vantrelle-core/tests/metadata/face_support.hpp"

#include <gtest/gtest.h>

namespace vantrelle_core::metadata {
namespace {

using settings::OptionValue;
using settings::SettingsMap;

// `EXPECT` rather than `ASSERT` is used because the function returns a value; empty text then
// fails at the parse.
std::string builtin_face()
{
    auto text =
        testing::read_text_file(testing::repository_root() + "/vantrelle-windows/resources/builtin_face.svg");
    EXPECT_FALSE(text.empty()) << "the built-in face cannot be read";
    return text;
}

// The host's defaults for its five options.
SettingsMap host_defaults()
{
    // Any option a test inserts again replaces one of these defaults.
    SettingsMap map;
    map.insert("backgroundcolor", OptionValue::color({ 0, 0, 0 }));
    map.insert("seconds", OptionValue::boolean(true));
    map.insert("glass", OptionValue::boolean(true));
    map.insert("color", OptionValue::color({ 0, 204, 0 }));
    map.insert("size", OptionValue::number(90));
    return map;
}

// Returns the first element with the id. It dereferences the rotate transform unchecked, which the
// `Metadata` test confirms every element has. An unknown id records a failure and returns 0.
float angle_of(FaceMetadata const& face, std::string_view id, ClockTime const& time)
{
    for (auto const& element : face.elements) {
        if (element.id == id)
            return element.transform.rotate_if()->angle_expr.evaluate_number(&time);
    }
    ADD_FAILURE() << "no element " << id;
    return 0;
}

TEST(BuiltinFace, Metadata)
{
    auto const svg = builtin_face();
    auto settings = host_defaults();
    settings.insert("backgroundcolor", OptionValue::color({ 0x10, 0x20, 0x30 }));
    auto const parsed = testing::parse_face(svg, settings);
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    EXPECT_TRUE(parsed.warnings.empty());
    EXPECT_EQ(parsed.marker_opens, 0);
    auto const& face = *parsed.result;

    // Five options, all declared without a warning.
    auto const document = platform::xml::Document::parse(svg, { .allow_dtd = true });
    ASSERT_TRUE(document.has_value());
    int options = 0;
    for (platform::xml::NodeIndex i = 0; i < document->size(); ++i) {
        if (parse_option_element(*document, i))
            ++options;
    }
    EXPECT_EQ(options, 5);

    ASSERT_EQ(face.actions.size(), 3u);
    EXPECT_TRUE(face.actions[0].kind.is_show());
    EXPECT_EQ(face.actions[0].ids, (std::vector<std::string> { "glass" }));
    EXPECT_TRUE(face.actions[1].kind.is_show());
    EXPECT_EQ(face.actions[1].ids, (std::vector<std::string> { "second_hand" }));
    ASSERT_NE(face.actions[2].kind.tint_if(), nullptr);
    // The tint starts from the default green; the settings test shows it evaluating to the chosen
    // colour.
    EXPECT_EQ(face.actions[2].kind.tint_if()->from, (Rgb { 0, 204, 0 }));
    EXPECT_EQ(face.actions[2].ids,
        (std::vector<std::string> { "scope", "rings", "dial", "hour_hand", "minute_hand", "second_hand" }));

    std::vector<std::string> ids;
    for (auto const& element : face.elements) {
        ids.push_back(element.id);
        ASSERT_NE(element.transform.rotate_if(), nullptr) << element.id;
        EXPECT_FALSE(element.transform.rotate_if()->center.has_value());
        EXPECT_FALSE(element.transform.rotate_if()->pivot.has_value());
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "hour_hand", "minute_hand", "second_hand", "beam", "glass" }));
    EXPECT_EQ(face.elements[1].transform.fmt_debug(),
        R"(Rotate { angle_expr: ValueExpression("$minute * 6 + $second * 0.1"), center: None, pivot: None })");

    ASSERT_TRUE(face.size.has_value());
    EXPECT_EQ(face.size->source(), "$size");
    EXPECT_EQ(face.background, (Rgb { 0x10, 0x20, 0x30 }));
}

TEST(BuiltinFace, AnglesOfTheHands)
{
    auto const parsed = testing::parse_face(builtin_face(), host_defaults());
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    auto const& face = *parsed.result;
    ClockTime const afternoon { .hour = 14, .minute = 30, .second = 15, .millisecond = 0 };
    // Angles are not wrapped: 435 exceeds 360. The minute hand follows its formula: 30 · 6 + 15 ·
    // 0.1 = 181.5.
    EXPECT_FLOAT_EQ(angle_of(face, "hour_hand", afternoon), 435.0f);
    EXPECT_FLOAT_EQ(angle_of(face, "minute_hand", afternoon), 181.5f);
    EXPECT_FLOAT_EQ(angle_of(face, "second_hand", afternoon), 90.0f);
    EXPECT_FLOAT_EQ(angle_of(face, "glass", afternoon), 0.0f);
    for (std::uint32_t second : { 2u, 6u, 30u, 58u }) {
        ClockTime const time { .hour = 3, .minute = 7, .second = second, .millisecond = 0 };
        EXPECT_FLOAT_EQ(angle_of(face, "beam", time), 180.0f) << second;
    }
    // Unlisted fields are zero, so this is 0:00:03.999.
    ClockTime const late { .second = 3, .millisecond = 999 };
    EXPECT_NEAR(angle_of(face, "beam", late), 359.91f, 1e-3);
}

TEST(BuiltinFace, SettingsReachTheStyle)
{
    auto settings = host_defaults();
    settings.insert("glass", OptionValue::boolean(false));
    settings.insert("color", OptionValue::color({ 255, 0, 0 }));
    settings.insert("size", OptionValue::number(50));
    auto const parsed = testing::parse_face(builtin_face(), settings);
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    auto const& face = *parsed.result;
    ClockTime const time { .hour = 9 };
    // The first two actions evaluate to the `glass` option (false) and to a true value, and the
    // tint to the chosen red.
    EXPECT_EQ(face.actions[0].evaluate(&time), FormulaValue::boolean(false));
    EXPECT_EQ(face.actions[1].evaluate(&time), FormulaValue::boolean(true));
    EXPECT_EQ(face.actions[2].evaluate(&time), FormulaValue::color({ 255, 0, 0 }));
    // A size option of 50 gives a scale of 0.5.
    EXPECT_FLOAT_EQ(*face.size_scale(&time), 0.5f);
    // The style actions read only options, so the face does not need a time to draw them.
    EXPECT_FALSE(face.style_needs_time());
}

TEST(BuiltinFace, ParsesTheSameUnderAGermanLocale)
{
    testing::GermanLocale const german;
    if (!german.available())
        GTEST_SKIP() << "no German locale on this system";
    auto const parsed = testing::parse_face(builtin_face(), host_defaults());
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    EXPECT_TRUE(parsed.warnings.empty());
    ClockTime const afternoon { .hour = 14, .minute = 30, .second = 15 };
    EXPECT_FLOAT_EQ(angle_of(*parsed.result, "minute_hand", afternoon), 181.5f);
}

}
}

// Digits: the formula's whole number written into a text element, and only that element
// drawn, at its place on the face.
#include "vantrelle-core/src/renderer/svg/digit.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;

// A hand and two digit elements with their template text; one canvas unit is one pixel.
constexpr std::string_view face_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">
  <g id="hand"><rect x="46" y="10" width="8" height="40" fill="#ff0000"/></g>
  <text id="hours" x="5" y="90" font-family="DejaVu Sans" font-size="24" fill="#00ff00">88</text>
  <g id="minutes_group"><text id="minutes" x="60" y="90" font-family="DejaVu Sans" font-size="24" fill="#0000ff">88</text></g>
</svg>)";

class Digit : public ElementGpuTest {
protected:
    std::unique_ptr<DigitRenderer> prepared(std::string id, std::string_view value)
    {
        auto digit = DigitRenderer::create(text(std::move(id), value));
        EXPECT_TRUE(digit) << digit.error();
        auto done = (*digit)->prepare(gpu->context(face));
        EXPECT_TRUE(done) << done.error();
        return std::move(*digit);
    }

    TestFace face { std::string(face_svg), 100, 100 };
};

TEST_F(Digit, ShowsTheFormulasValueAsAnUnsignedWholeNumber)
{
    struct Case {
        char const* formula;
        uint32_t shown;
    };
    Case const cases[] = {
        { "-3.7", 0 },
        { "12.9", 12 },
        { "0 / 0.0", 0 },
        { "5e9", 4294967295u },
        { "$minute", 34 },
    };
    for (auto const& c : cases) {
        auto digit = prepared("hours", c.formula);
        EXPECT_EQ(digit->shown_value(), 0u) << "before the first update";
        digit->update(ClockTime { .hour = 12, .minute = 34 });
        EXPECT_EQ(digit->shown_value(), c.shown) << c.formula;
    }
}

TEST_F(Digit, RasterisesOnlyWhenTheValueChanges)
{
    auto digit = prepared("hours", "$minute");
    EXPECT_EQ(digit->values_rendered(), 1u) << "value 0 at preparation";
    digit->update(ClockTime { .minute = 0 });
    EXPECT_EQ(digit->values_rendered(), 1u);
    digit->update(ClockTime { .minute = 7 });
    digit->update(ClockTime { .minute = 7 });
    EXPECT_EQ(digit->values_rendered(), 2u);
    digit->update(ClockTime { .minute = 8 });
    EXPECT_EQ(digit->values_rendered(), 3u);
}

TEST_F(Digit, DrawsOnlyItsOwnElementWithTheValueWrittenIn)
{
    auto hours = prepared("hours", "$hour");
    auto minutes = prepared("minutes", "$minute");
    ClockTime const time { .hour = 1, .minute = 88 };

    auto const hours_image = gpu->draw(*hours, face, time);
    EXPECT_GT(covered(hours_image, 0, 60, 50, 100), 0);
    EXPECT_EQ(covered(hours_image, 50, 0, 100, 100), 0) << "the other digit element";
    EXPECT_EQ(covered(hours_image, 40, 0, 60, 55), 0) << "the hand";

    auto const minutes_image = gpu->draw(*minutes, face, time);
    EXPECT_GT(covered(minutes_image, 55, 60, 100, 100), 0);
    EXPECT_EQ(covered(minutes_image, 0, 0, 55, 100), 0) << "the other digit element and the hand";
    EXPECT_EQ(covered(minutes_image, 0, 0, 100, 55), 0);

    // "1" inks fewer pixels than the template's "88", which "88" does.
    int const one = covered(hours_image, 0, 0, 100, 100);
    int const eighty_eight = covered(minutes_image, 0, 0, 100, 100);
    EXPECT_LT(one * 2, eighty_eight);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) {
            auto const pixel = minutes_image.at(x, y);
            ASSERT_TRUE(pixel[0] == 0 && pixel[1] == 0) << "only the element's own blue at " << x << "," << y;
        }
}

TEST_F(Digit, TextureCoversItsOwnBoxOrTheFittedFace)
{
    TestFace wide { std::string(face_svg), 300, 200, 0.5f }; // canvas 150 x 100, face 100 x 100
    auto digit = DigitRenderer::create(text("hours", "5"));
    ASSERT_TRUE(digit);
    ASSERT_TRUE((*digit)->prepare(gpu->context(wide)));
    auto own = (*digit)->render_value(5);
    ASSERT_TRUE(own) << own.error();
    // One "5" of 24 units at x 5, baseline 90: well inside the lower left quarter.
    EXPECT_EQ(own->image->width(), own->box.width);
    EXPECT_EQ(own->image->height(), own->box.height);
    EXPECT_LT(own->box.width, 20u);
    EXPECT_LT(own->box.height, 24u);
    EXPECT_GE(own->box.left, 2u);
    EXPECT_GE(own->box.top, 60u);
    EXPECT_EQ(static_cast<frame::GpuImage const&>(*own->image).texture().texture.label(), "hours Texture");

    auto context = gpu->context(wide);
    context.part_box = vantrelle_core::svg::PartBox::Face;
    ASSERT_TRUE((*digit)->prepare(context));
    auto whole = (*digit)->render_value(5);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->image->width(), 100u);
    EXPECT_EQ(whole->image->height(), 100u);
    EXPECT_EQ((*digit)->shown_box(),
        (vantrelle_core::svg::PixelBox { .left = 0, .top = 0, .width = 100, .height = 100 }));
}

// Prepared again from a face without its element, the digit keeps the text and sizes it had,
// so the values that follow are still drawn where it stood.
TEST_F(Digit, APreparationThatFailsKeepsWhatTheDigitIsDrawnFrom)
{
    auto digit = prepared("hours", "$minute");
    auto const box = digit->shown_box();
    auto const seven = digit->render_value(7);
    ASSERT_TRUE(seven) << seven.error();

    std::string renamed(face_svg);
    renamed.replace(renamed.find(R"(id="hours")"), 10, R"(id="other")");
    TestFace without { renamed, 200, 200 };
    ASSERT_FALSE(digit->prepare(gpu->context(without)));
    EXPECT_EQ(digit->shown_box(), box);
    EXPECT_EQ(digit->shown_value(), 0u);
    auto const again = digit->render_value(7);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->box, seven->box);
}

TEST(DigitRenderer, ShowsNothingBeforeItIsPrepared)
{
    auto digit = DigitRenderer::create(text("hours", "$hour"));
    ASSERT_TRUE(digit);
    EXPECT_FALSE((*digit)->shown_value());
    EXPECT_EQ((*digit)->values_rendered(), 0u);
    EXPECT_FALSE((*digit)->is_animating());
    std::vector<frame::Layer> layers;
    (*digit)->draw(layers);
    EXPECT_TRUE(layers.empty());
}

TEST(DigitRenderer, RefusesAnotherTransform)
{
    auto digit = DigitRenderer::create(rotate("hand", "$second * 6"));
    ASSERT_FALSE(digit);
    EXPECT_EQ(digit.error(),
        "DigitRenderer requires Text transform, got Rotate { angle_expr: ValueExpression(\"$second * 6\"), "
        "center: None, pivot: None }");
}

}
}

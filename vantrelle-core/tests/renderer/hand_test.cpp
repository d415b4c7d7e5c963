// Hands: a group turned on the GPU about its pivot, and the uniform that turns it.
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;

// One canvas unit is one pixel. "hand" points up from the centre; "short_hand" points up
// from (25, 25); "plate" covers the whole face.
constexpr std::string_view face_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">
  <g id="hand"><rect x="46" y="10" width="8" height="40" fill="#ff0000"/></g>
  <g id="short_hand"><rect x="21" y="5" width="8" height="20" fill="#00ff00"/></g>
  <g id="plate"><rect x="0" y="0" width="100" height="100" fill="#0000ff"/></g>
</svg>)";

struct Point {
    uint32_t x;
    uint32_t y;
};

class Hand : public ElementGpuTest {
protected:
    // Builds the 100 × 100 face at the given size factor, then creates, prepares and draws a hand
    // for the description. Failures to create or prepare are reported as non-fatal expectations
    // carrying the renderer's error text.
    Image draw_turned(ElementDescription description, float size_factor = 1.0f)
    {
        TestFace face(std::string(face_svg), 100, 100, size_factor);
        auto hand = HandRenderer::create(std::move(description));
        EXPECT_TRUE(hand) << hand.error();
        auto prepared = (*hand)->prepare(gpu->context(face));
        EXPECT_TRUE(prepared) << prepared.error();
        return gpu->draw(**hand, face);
    }
};

TEST_F(Hand, TurnsClockwiseByTheFormulasDegrees)
{
    struct Case {
        char const* angle;
        Point lit;
        std::vector<Point> dark;
    };
    // The hand's rect spans y 10 to 50 above the centre (50, 50), so (50, 20) lies on it. A
    // clockwise quarter turn with y pointing down carries (50, 20) to (80, 50); −90 takes it to
    // (20, 50), 180 to (50, 80), and 360 matches 0. The dark points are where the other three
    // directions would put it.
    Case const cases[] = {
        { "0", { 50, 20 }, { { 80, 50 }, { 20, 50 }, { 50, 80 } } },
        { "90", { 80, 50 }, { { 50, 20 }, { 20, 50 }, { 50, 80 } } },
        { "-90", { 20, 50 }, { { 50, 20 }, { 80, 50 }, { 50, 80 } } },
        { "180", { 50, 80 }, { { 50, 20 }, { 80, 50 }, { 20, 50 } } },
        { "360", { 50, 20 }, { { 80, 50 }, { 20, 50 }, { 50, 80 } } },
    };
    for (auto const& c : cases) {
        auto const image = draw_turned(rotate("hand", c.angle));
        EXPECT_EQ(image.at(c.lit.x, c.lit.y), (Rgba { 255, 0, 0, 255 })) << c.angle << " degrees";
        for (auto const& point : c.dark)
            EXPECT_TRUE(transparent(image.at(point.x, point.y)))
                << c.angle << " degrees at " << point.x << "," << point.y;
    }
}

TEST_F(Hand, TurnsAboutTheCanvasCentreOrItsOwnCentre)
{
    // A quarter turn about (50, 50) moves the tip at (25, 5) to (95, 25); about (25, 25) to (45, 25).
    auto const about_canvas = draw_turned(rotate("short_hand", "90"));
    // About (50, 50) the rect x 21–29, y 5–25 turns to x 75–95, y 21–29, which this region
    // overlaps, and the top-left quarter it started in is left empty.
    EXPECT_GT(covered(about_canvas, 80, 20, 90, 30), 0);
    EXPECT_EQ(covered(about_canvas, 0, 0, 50, 50), 0);

    // About (25, 25) the same rect turns to x 25–45, y 21–29: (40, 25) is on it, nothing remains
    // above the pivot, and nothing reaches the right half.
    auto const about_own = draw_turned(rotate("short_hand", "90", metadata::CanvasPosition { 25, 25 }));
    EXPECT_EQ(about_own.at(40, 25), (Rgba { 0, 255, 0, 255 }));
    EXPECT_EQ(covered(about_own, 20, 0, 30, 20), 0) << "the hand as drawn is gone";
    EXPECT_EQ(covered(about_own, 50, 0, 100, 100), 0);
}

TEST_F(Hand, PixelsTurnedInFromOutsideTheTextureAreTransparent)
{
    // A canvas corner such as (2, 2) is about 68 units from the centre. Turned back by 45° it
    // samples near (50, −18), above the plate's texture, and must come out transparent rather than
    // as a repeated edge colour. The centre still samples the plate.
    auto const image = draw_turned(rotate("plate", "45"));
    EXPECT_EQ(image.at(50, 50), (Rgba { 0, 0, 255, 255 }));
    for (auto const& corner : { Point { 2, 2 }, Point { 97, 2 }, Point { 2, 97 }, Point { 97, 97 } })
        EXPECT_TRUE(transparent(image.at(corner.x, corner.y))) << corner.x << "," << corner.y;
}

TEST_F(Hand, WideFaceTurnsWithoutShearing)
{
    // A face twice as wide as high: a quarter turn of an upright bar about its foot gives a
    // bar as long as before, lying to the right.
    constexpr std::string_view wide =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100" width="200" height="100">
  <g id="bar"><rect x="98" y="10" width="4" height="40" fill="#ffffff"/></g>
</svg>)";
    TestFace face(std::string(wide), 200, 100);
    auto hand = HandRenderer::create(rotate("bar", "90", metadata::CanvasPosition { 100, 50 }));
    ASSERT_TRUE(hand);
    ASSERT_TRUE((*hand)->prepare(gpu->context(face)));
    // The aspect is the face's width over its height, 200 / 100, and the pivot's x is held as a
    // fraction of the width, 100 / 200.
    EXPECT_FLOAT_EQ((*hand)->aspect(), 2.0f);
    EXPECT_FLOAT_EQ((*hand)->pivot()[0], 0.5f);
    auto const image = gpu->draw(**hand, face);
    // The bar x 98–102, y 10–50, turned a quarter clockwise about (100, 50), lies at x 100–140, y
    // 48–52. It is lit at 105 and 135 and dark at 145, so its length stays 40 instead of being
    // stretched by the aspect. (120, 40) lies above the turned bar, and (100, 20) is where it
    // stood upright.
    EXPECT_FALSE(transparent(image.at(135, 50)));
    EXPECT_FALSE(transparent(image.at(105, 50)));
    EXPECT_TRUE(transparent(image.at(145, 50)));
    EXPECT_TRUE(transparent(image.at(120, 40)));
    EXPECT_TRUE(transparent(image.at(100, 20)));
}

float float_at(gpu::Transform const& transform, size_t offset)
{
    float value;
    std::memcpy(&value, reinterpret_cast<std::byte const*>(&transform) + offset, sizeof value);
    return value;
}

TEST(HandTransform, BytesHoldTheTurnColumnByColumnThenPivotBoxAndFaceInWindowPixels)
{
    struct Case {
        float angle;
        float at0, at4, at16, at20; // cos t, -sin t, sin t, cos t of t = -angle in radians
    };
    Case const cases[] = {
        { 0, 1, 0, 0, 1 },
        { 90, 0, 1, -1, 0 },
        { -90, 0, -1, 1, 0 },
        { 180, -1, 0, 0, -1 },
        { 30, 0.8660254f, 0.5f, -0.5f, 0.8660254f },
    };
    // A face of 100 x 50 at (10, 20.5) in a 120 x 91 window; the box at (30, 5), 8 x 40 on it.
    gpu::PartPlacement const placement {
        .face_origin = { 10, 20.5f }, .face_size = { 100, 50 }, .box = { 30, 5, 8, 40 }
    };
    for (auto const& c : cases) {
        // The pivot is a fraction of the face: 10 + 0.25 × 100 = 35 across and 20.5 + 0.75 × 50 =
        // 58 down, the first two window-pixel values checked below.
        auto const transform = hand_transform(c.angle, { 0.25f, 0.75f }, placement, 120, 91);
        EXPECT_NEAR(float_at(transform, 0), c.at0, 1e-6) << c.angle;
        EXPECT_NEAR(float_at(transform, 4), c.at4, 1e-6) << c.angle;
        EXPECT_NEAR(float_at(transform, 16), c.at16, 1e-6) << c.angle;
        EXPECT_NEAR(float_at(transform, 20), c.at20, 1e-6) << c.angle;
        // The first 64 bytes are sixteen floats in columns of four. The turn fills the top-left
        // two by two, the third and fourth diagonal entries are 1, and every other entry is 0.
        EXPECT_EQ(float_at(transform, 40), 1.0f);
        EXPECT_EQ(float_at(transform, 60), 1.0f);
        for (size_t offset : { 8, 12, 24, 28, 32, 36, 44, 48, 52, 56 })
            EXPECT_EQ(float_at(transform, offset), 0.0f) << c.angle << " at " << offset;
        // After the matrix come the pivot (35, 58) and the window 120 × 91. Next is the box's
        // corner, 10 + 30 = 40 and 20.5 + 5 = 25.5, with its size 8 × 40. Last are the face's
        // corner (10, 20.5) and its far corner, 10 + 100 = 110 and 20.5 + 50 = 70.5.
        float const rest[] = { 35, 58, 120, 91, 40, 25.5f, 8, 40, 10, 20.5f, 110, 70.5f };
        for (size_t i = 0; i < std::size(rest); ++i)
            EXPECT_EQ(float_at(transform, 64 + 4 * i), rest[i]) << c.angle << " at " << 64 + 4 * i;
    }
    EXPECT_EQ(sizeof(gpu::Transform), 112u);
}

// Formulas that read $millisecond count as animating, even when they also read $second; the
// formulas over seconds, minutes or hours here do not.
TEST(HandRenderer, AnimatesOnlyForAFormulaThatReadsMilliseconds)
{
    struct Case {
        char const* angle;
        bool animating;
    };
    Case const cases[] = {
        { "$millisecond * 0.36", true },
        { "($second % 4 * 1000 + $millisecond) * 0.09", true },
        { "$second * 6", false },
        { "$hour * 30 + $minute * 0.5", false },
    };
    for (auto const& c : cases) {
        auto hand = HandRenderer::create(rotate("hand", c.angle));
        ASSERT_TRUE(hand);
        EXPECT_EQ((*hand)->is_animating(), c.animating) << c.angle;
    }
}

TEST(HandRenderer, RefusesAnotherTransform)
{
    auto hand = HandRenderer::create(text("hours", "$hour"));
    ASSERT_FALSE(hand);
    EXPECT_EQ(hand.error(),
        "HandRenderer requires Rotate transform, got Text { value_expr: ValueExpression(\"$hour\") }");
}

TEST_F(Hand, PreparedOnAWorkerThreadDrawsOnTheCallingThread)
{
    TestFace face(std::string(face_svg), 100, 100);
    auto hand = HandRenderer::create(rotate("hand", "$second * 6"));
    ASSERT_TRUE(hand);
    std::unique_ptr<ElementRenderer> renderer = std::move(*hand);
    std::expected<void, std::string> prepared;
    // The worker writes prepared, and join orders that write before the check below.
    std::thread worker([&] { prepared = renderer->prepare(gpu->context(face)); });
    worker.join();
    ASSERT_TRUE(prepared) << prepared.error();
    // $second × 6 at second 15 gives 90°, so the hand points right and (80, 50) lies on it.
    auto const image = gpu->draw(*renderer, face, ClockTime { .second = 15 });
    EXPECT_EQ(image.at(80, 50), (Rgba { 255, 0, 0, 255 }));
}

TEST_F(Hand, MissingGroupFailsWithTheRasterisingTextAndDrawsNothing)
{
    TestFace face(std::string(face_svg), 100, 100);
    // Creating succeeds with an unknown group because the lookup happens only in prepare.
    // Prepare's error is the rasteriser's text, and the unprepared hand then draws no pixels.
    auto hand = HandRenderer::create(rotate("missing", "0"));
    ASSERT_TRUE(hand);
    auto prepared = (*hand)->prepare(gpu->context(face));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "Element 'missing' not found in SVG");
    EXPECT_EQ(covered(gpu->draw(**hand, face), 0, 0, 100, 100), 0);
}

}
}

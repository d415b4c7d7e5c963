// The badge: its size and place below the face, and the image built into the program.
#include "platform/svg/image.hpp"
#include "vantrelle-core/src/renderer/svg/badge.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"

#include <gtest/gtest.h>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;

// The cases bear out how the place is made: the width is the rounded height scaled by the image's
// sides, 21 × 804 / 112 = 150.75 giving 151, never under 1; the left edge centres it, (1920 − 151)
// / 2 = 884.5 giving 885, halves rounding up; the top is the middle of the lower strip less half
// the height, 1080 − 27 − 10.5 = 1042.5 giving 1043.
TEST(BadgePlacement, SizeAndPlaceFollowTheWindowAndTheCanvas)
{
    // canvas_height is the face's height within the window; the margin it leaves is split above
    // and below it.
    struct Case {
        uint32_t window_width, window_height, canvas_height, image_width, image_height;
        BadgePlacement expected;
    };
    Case const cases[] = {
        // 20.52 rounds to 21 high, 150.75 to 151 wide, 884.5 to 885; the lower strip is 54 high.
        { 1920, 1080, 972, 804, 112, { .x = 885, .y = 1043, .width = 151, .height = 21 } },
        // No margin: the middle (1070 + 10.5) lies on the bottom edge, half the badge outside.
        { 1920, 1080, 1080, 804, 112, { .x = 885, .y = 1070, .width = 151, .height = 21 } },
        // A canvas higher than the window counts as no margin.
        { 1920, 1080, 1200, 804, 112, { .x = 885, .y = 1070, .width = 151, .height = 21 } },
        // Under 27 pixels on the smaller side: still 1 pixel high.
        { 400, 26, 23, 804, 112, { .x = 197, .y = 25, .width = 7, .height = 1 } },
        // Narrower than the badge: the left edge goes negative.
        { 3, 1000, 900, 804, 112, { .x = -2, .y = 975, .width = 7, .height = 1 } },
        // An image much higher than wide is still 1 pixel wide.
        { 1000, 1000, 900, 1, 500, { .x = 500, .y = 966, .width = 1, .height = 19 } },
    };
    // The fields are printed by hand so a failure shows the place that was made.
    for (auto const& c : cases) {
        auto const place =
            badge_placement(c.window_width, c.window_height, c.canvas_height, c.image_width, c.image_height);
        EXPECT_EQ(place, c.expected) << c.window_width << "x" << c.window_height << " canvas "
                                     << c.canvas_height << ": x " << place.x << " y " << place.y << " "
                                     << place.width << "x" << place.height;
    }
}

// Premultiplied means no colour channel exceeds the alpha; over a thousand fully opaque and a
// thousand fully clear pixels show the image holds both.
TEST(BadgeImage, IsAnRgbaPngThatDecodesPremultiplied)
{
    auto const image = platform::svg::image::decode_png(std::as_bytes(std::span(BADGE_PNG)));
    ASSERT_TRUE(image) << image.error();
    EXPECT_GT(image->width(), image->height());
    int opaque = 0, clear = 0;
    for (uint32_t y = 0; y < image->height(); ++y)
        for (uint32_t x = 0; x < image->width(); ++x) {
            auto const* p = image->pixel(x, y);
            ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << x << "," << y;
            opaque += p[3] == 255;
            clear += p[3] == 0;
        }
    EXPECT_GT(opaque, 1000);
    EXPECT_GT(clear, 1000);
}

// An empty input, plain text, and the real image cut to its first 100 bytes must each fail with a
// reason that is not empty.
TEST(BadgeImage, BytesThatAreNoPngFailWithTheDecodersReason)
{
    std::string_view const cases[] = { "", "not a png", BADGE_PNG.substr(0, 100) };
    for (auto const bytes : cases) {
        auto const image = platform::svg::image::decode_png(std::as_bytes(std::span(bytes)));
        ASSERT_FALSE(image) << bytes.size() << " bytes";
        EXPECT_FALSE(image.error().empty());
    }
}

class Badge : public ElementGpuTest { };

constexpr std::string_view face_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><g id="dial"/></svg>)";

TEST_F(Badge, DrawsTheImageOnlyInItsPlaceAndUpdatesChangeNothing)
{
    // A face at 0.9 of the window's height: the canvas is 972 of 1080, as the placement worked out
    // below expects.
    TestFace face(std::string(face_svg), 1920, 1080, 0.9f);
    auto badge = BadgeRenderer::create();
    // prepare sets the place; placement holds none before it, as the last test of this file shows.
    auto prepared = badge->prepare(gpu->context(face));
    ASSERT_TRUE(prepared) << prepared.error();
    auto const image = platform::svg::image::decode_png(std::as_bytes(std::span(BADGE_PNG)));
    ASSERT_TRUE(image);
    auto const place = badge_placement(1920, 1080, 972, image->width(), image->height());
    ASSERT_EQ(badge->placement(), place);
    EXPECT_EQ(place.height, 21u);
    EXPECT_EQ(place.y, 1043);

    auto const first = gpu->draw(*badge, face);
    auto const left = uint32_t(place.x), top = uint32_t(place.y);
    // covered counts drawn pixels in a rectangle: more than a tenth of the place drawn, and the
    // same count over the whole window, shows nothing was drawn outside it.
    int const inside = covered(first, left, top, left + place.width, top + place.height);
    EXPECT_GT(inside, int(place.width * place.height) / 10);
    EXPECT_EQ(covered(first, 0, 0, 1920, 1080), inside) << "pixels outside the badge's place";

    // The last millisecond of a day: the badge does not follow the time, so the bytes match the
    // first drawing and it asks for no animation.
    ClockTime const later { .hour = 23, .minute = 59, .second = 59, .millisecond = 999 };
    badge->update(later);
    EXPECT_EQ(gpu->draw(*badge, face, later).bytes, first.bytes);
    EXPECT_FALSE(badge->is_animating());
    // Laid at its own size on whole pixels: texel for texel.
    std::vector<frame::Layer> layers;
    badge->draw(layers);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_TRUE(layers[0].exact);
}

TEST_F(Badge, TinyWindowStillGetsAOnePixelBadge)
{
    // A window of 40 by 20: the smaller side is under 27 pixels, so the height would round to
    // nothing but is held at 1.
    TestFace face(std::string(face_svg), 40, 20);
    auto badge = BadgeRenderer::create();
    auto prepared = badge->prepare(gpu->context(face));
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(badge->placement());
    EXPECT_EQ(badge->placement()->height, 1u);
    EXPECT_GE(badge->placement()->width, 1u);
}

TEST(BadgeRenderer, DrawsNothingBeforeItIsPrepared) { EXPECT_FALSE(BadgeRenderer::create()->placement()); }

}
}

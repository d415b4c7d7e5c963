// Each moving part drawn over its own pixel box gives the pixels it gave drawn over the whole
// face: hands and a beam at many angles, a digit and sprite frames, on faces whose corner
// falls on half a pixel, and again after a resize.
#include "vantrelle-core/src/renderer/svg/digit.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/sprite.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;
using vantrelle_core::svg::PartBox;

// Edges off the pixel grid, a beam that reaches the face's corner and sweeps past its edges,
// a bar longer than the face, a text and two sprite frames.
constexpr std::string_view face_svg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 80" width="100" height="80">
  <g id="hour"><rect x="47.3" y="20.2" width="5.1" height="22" rx="2" fill="#c03020"/></g>
  <g id="beam"><path d="M50 40 L95 3 L99 21 Z" fill="#20a0e0" fill-opacity="0.6"/><circle cx="50" cy="40" r="3.3" fill="#ffffff"/></g>
  <g id="long"><rect x="49.1" y="-10" width="1.7" height="50" fill="#ffff00"/></g>
  <text id="digits" x="30.4" y="70.3" font-family="DejaVu Sans" font-size="13.7" fill="#00cc00">00</text>
  <g id="frame_0"><circle cx="80.3" cy="64.1" r="6.2" fill="#ff00ff"/></g>
  <g id="frame_1"><rect x="71" y="58" width="13.3" height="9.9" fill="#00ffff" transform="rotate(10 77 63)"/></g>
</svg>)svg";

// Windows 121 x 100 and 240 x 170 at a size factor of 0.9: faces of 109 x 87 and 195 x 156,
// the first half a pixel off the grid vertically, the second horizontally.
struct Window {
    uint32_t width;
    uint32_t height;
};
constexpr Window windows[] = { { 121, 100 }, { 240, 170 } };
constexpr float size_factor = 0.9f;

struct HandCase {
    char const* id;
    std::optional<metadata::CanvasPosition> center;
};
HandCase const hands[] = {
    { "hour", metadata::CanvasPosition { 50, 42.5f } },
    { "beam", metadata::CanvasPosition { 50, 40 } },
    { "long", metadata::CanvasPosition { 50.37f, 40.21f } },
};
constexpr char const* angles[] = { "0", "7.5", "45", "90", "133.3", "200", "-30" };

// The largest difference of any channel of any pixel.
int largest_difference(Image const& a, Image const& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i)
        largest = std::max(largest, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
    return largest;
}

class OwnSize : public ElementGpuTest {
protected:
    // The renderer made by `make`, prepared for the face with that box and drawn.
    Image draw(std::function<std::unique_ptr<ElementRenderer>()> const& make, TestFace& face,
        PartBox part_box, ClockTime const& time = {})
    {
        auto renderer = make();
        auto context = gpu->context(face);
        context.part_box = part_box;
        auto prepared = renderer->prepare(context);
        EXPECT_TRUE(prepared) << prepared.error();
        return gpu->draw(*renderer, face, time);
    }

    void expect_same_both_ways(
        std::function<std::unique_ptr<ElementRenderer>()> const& make, std::string const& what)
    {
        for (auto const& window : windows) {
            TestFace face(std::string(face_svg), window.width, window.height, size_factor);
            auto const whole = draw(make, face, PartBox::Face);
            auto const own = draw(make, face, PartBox::Own);
            EXPECT_GT(covered(own, 0, 0, own.width, own.height), 0) << what;
            EXPECT_LE(largest_difference(whole, own), 1)
                << what << " in " << window.width << "x" << window.height;
        }
    }
};

std::unique_ptr<HandRenderer> hand(HandCase const& c, char const* angle)
{
    auto made = HandRenderer::create(rotate(c.id, angle, c.center));
    if (!made)
        throw std::runtime_error(made.error());
    return std::move(*made);
}

TEST_F(OwnSize, HandsTurnedToAnyAngleGiveTheFacesPixels)
{
    for (auto const& c : hands)
        for (auto const* angle : angles)
            expect_same_both_ways(
                [&] { return hand(c, angle); }, fmt::format("{} at {} degrees", c.id, angle));
}

TEST_F(OwnSize, DigitsAndSpriteFramesGiveTheFacesPixels)
{
    for (auto const* value : { "0", "7", "42" }) {
        expect_same_both_ways(
            [&] { return std::unique_ptr<ElementRenderer>(*DigitRenderer::create(text("digits", value))); },
            fmt::format("digits showing {}", value));
    }
    for (auto const* value : { "0", "1" }) {
        expect_same_both_ways(
            [&] { return std::unique_ptr<ElementRenderer>(*SpriteRenderer::create(sprite("frame", value))); },
            fmt::format("sprite frame {}", value));
    }
}

TEST_F(OwnSize, AResizedPartGivesTheFacesPixelsAtTheNewSize)
{
    TestFace small(std::string(face_svg), windows[0].width, windows[0].height, size_factor);
    TestFace large(std::string(face_svg), windows[1].width, windows[1].height, size_factor);
    auto turned = hand(hands[1], "133.3");
    ASSERT_TRUE(turned->prepare(gpu->context(small)));
    auto const box_before = turned->box();
    ASSERT_TRUE(turned->prepare(gpu->context(large)));
    EXPECT_NE(turned->box(), box_before);
    auto const whole = draw([&] { return hand(hands[1], "133.3"); }, large, PartBox::Face);
    EXPECT_LE(largest_difference(whole, gpu->draw(*turned, large)), 1);
}

TEST_F(OwnSize, EachPartsTextureCoversItsInkAndAPixelMore)
{
    // 121 x 100 window: canvas 109 x 90, 1.09 pixels a unit, face 109 x 87. The hour hand's ink
    // runs from 47.3 to 52.4 across and 20.2 to 42.2 down.
    TestFace face(std::string(face_svg), 121, 100, size_factor);
    auto turned = hand(hands[0], "0");
    ASSERT_TRUE(turned->prepare(gpu->context(face)));
    EXPECT_EQ(
        turned->box(), (vantrelle_core::svg::PixelBox { .left = 50, .top = 21, .width = 9, .height = 26 }));

    // The bar reaches past the face's top: its box stops at the face.
    auto bar = hand(hands[2], "0");
    ASSERT_TRUE(bar->prepare(gpu->context(face)));
    EXPECT_EQ(bar->box().top, 0u);

    auto whole = hand(hands[0], "0");
    auto context = gpu->context(face);
    context.part_box = PartBox::Face;
    ASSERT_TRUE(whole->prepare(context));
    EXPECT_EQ(
        whole->box(), (vantrelle_core::svg::PixelBox { .left = 0, .top = 0, .width = 109, .height = 87 }));
}

}
}

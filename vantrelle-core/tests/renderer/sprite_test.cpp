// Sprites: frame groups rasterised at preparation, one chosen by the formula.
#include "vantrelle-core/src/renderer/svg/sprite.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/tests/metadata/face_support.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"
#include "vantrelle-core/tests/svg/fixture_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;

// Frame n of "digit" is a square at x = 20 n. Frame 1 of "broken" paints nothing.
constexpr std::string_view face_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">
  <g id="digit_0"><rect x="0" y="0" width="10" height="10" fill="#ff0000"/></g>
  <g id="digit_1"><rect x="20" y="0" width="10" height="10" fill="#ff0000"/></g>
  <g id="digit_2"><rect x="40" y="0" width="10" height="10" fill="#ff0000"/></g>
  <g id="broken_0"><rect x="0" y="50" width="10" height="10" fill="#ff0000"/></g>
  <g id="broken_1"/>
  <g id="broken_2"><rect x="40" y="50" width="10" height="10" fill="#ff0000"/></g>
</svg>)";

// Each test prepares and draws against the 100×100 face built from face_svg.
class Sprite : public ElementGpuTest {
protected:
    TestFace face { std::string(face_svg), 100, 100 };
};

TEST_F(Sprite, ValueChoosesTheFrameUpToTheLast)
{
    struct Case {
        char const* value;
        uint32_t frame;
    };
    // The value is rounded down to a frame index and clamped to the range: 1.9 gives 1, 7 gives
    // the last frame 2, and -1 and the NaN of 0 / 0.0 give 0.
    Case const cases[] = { { "0", 0 }, { "1.9", 1 }, { "2", 2 }, { "7", 2 }, { "-1", 0 }, { "0 / 0.0", 0 } };
    for (auto const& c : cases) {
        auto renderer = SpriteRenderer::create(sprite("digit", c.value));
        ASSERT_TRUE(renderer) << renderer.error();
        auto prepared = (*renderer)->prepare(gpu->context(face));
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ((*renderer)->frame_count(), 3u);
        auto const image = gpu->draw(**renderer, face);
        EXPECT_EQ((*renderer)->frame_index(), c.frame) << c.value;
        // Frame n's 10×10 square spans x 20n to 20n + 10; it covers all 100 pixels when chosen and
        // none otherwise.
        for (uint32_t frame = 0; frame < 3; ++frame)
            EXPECT_EQ(covered(image, frame * 20, 0, frame * 20 + 10, 10), frame == c.frame ? 100 : 0)
                << c.value << ", frame " << frame;
    }
}

// The frames before the one that fails are not kept: a first preparation that fails leaves
// the sprite with none.
TEST_F(Sprite, FrameThatCannotBeDrawnFailsAndKeepsWhatTheSpriteHad)
{
    // broken_1 is an empty group, so preparation gets through frame 0 and fails on frame 1.
    auto renderer = SpriteRenderer::create(sprite("broken", "1"));
    ASSERT_TRUE(renderer);
    auto prepared = (*renderer)->prepare(gpu->context(face));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(),
        "Failed to create sprite texture for digit 1: Element 'broken_1' has no visible area");
    // Frame 0 was already rasterised but is dropped with the failure, leaving no frames.
    EXPECT_EQ((*renderer)->frame_count(), 0u);
    auto const image = gpu->draw(**renderer, face);
    EXPECT_EQ((*renderer)->frame_index(), 0u);
    // With no frames the index stays 0 and nothing is drawn.
    EXPECT_EQ(covered(image, 0, 0, 100, 100), 0);
}

// Frame i is drawn from a face in which it paints nothing: the sprite keeps every frame it had,
// at the size it had, rather than the frames before i (or none).
TEST_F(Sprite, AFrameThatCannotBeDrawnAgainKeepsEveryFrameAsItWas)
{
    // Fails the first frame in one pass and a middle frame in the other.
    for (int failing : { 0, 1 }) {
        SCOPED_TRACE(failing);
        auto renderer = SpriteRenderer::create(sprite("digit", "2"));
        ASSERT_TRUE(renderer);
        ASSERT_TRUE((*renderer)->prepare(gpu->context(face)));
        // Each frame's box from the good preparation is kept, to show that the failed one changes
        // none of them.
        std::vector<vantrelle_core::svg::PixelBox> boxes;
        for (size_t i = 0; i < (*renderer)->frame_count(); ++i)
            boxes.push_back((*renderer)->frame_box(i));
        ASSERT_EQ(boxes.size(), 3u);

        std::string svg(face_svg);
        std::string const frame = fmt::format(R"(<g id="digit_{}">)", failing);
        auto const start = svg.find(frame);
        // Replaces the whole frame group, through the 4 characters of its closing tag, with an
        // empty self-closing group of the same id.
        svg.replace(
            start, svg.find("</g>", start) + 4 - start, fmt::format(R"(<g id="digit_{}"/>)", failing));
        // At 200×200 a successful preparation would change every box, so matching boxes show
        // nothing was replaced.
        TestFace larger { svg, 200, 200 };
        auto prepared = (*renderer)->prepare(gpu->context(larger));
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(),
            fmt::format(
                "Failed to create sprite texture for digit {0}: Element 'digit_{0}' has no visible area",
                failing));
        ASSERT_EQ((*renderer)->frame_count(), 3u);
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ((*renderer)->frame_box(i), boxes[i]) << i;
        // Drawn at the first face again: value 2 still picks frame 2, the square at x 40 to 50.
        auto const image = gpu->draw(**renderer, face);
        EXPECT_EQ((*renderer)->frame_index(), 2u);
        EXPECT_EQ(covered(image, 40, 0, 50, 10), 100);
    }
}

TEST_F(Sprite, WithoutFramesItDrawsNothing)
{
    // No missing_N group exists at all, so the lookup of frame 0 fails.
    auto renderer = SpriteRenderer::create(sprite("missing", "3"));
    ASSERT_TRUE(renderer);
    auto prepared = (*renderer)->prepare(gpu->context(face));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(),
        "Failed to create sprite texture for digit 0: Element 'missing_0' not found in SVG");
    EXPECT_EQ(covered(gpu->draw(**renderer, face), 0, 0, 100, 100), 0);
}

// Ten frames that are PNG images at one place: each value shows its own frame's image as
// librsvg draws that frame alone.
TEST_F(Sprite, FramesOfImagesShowTheirOwnImage)
{
    // The fixture sits in a fixtures folder next to this source file.
    auto const svg = metadata::testing::read_text_file(
        (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "image_sprite.svg").string());
    TestFace images { svg, 100, 100 };
    // The plate and the ten frame ids; parts holds c_str pointers into ids, so ids must not change
    // while parts is in use.
    std::vector<std::string> ids { "plate" };
    for (int i = 0; i < 10; ++i)
        ids.push_back(fmt::format("d_{}", i));
    std::vector<char const*> parts;
    for (auto const& id : ids)
        parts.push_back(id.c_str());
    // The remainder of the second divided by 10 picks the frame, so second s must show frame s.
    auto renderer = SpriteRenderer::create(sprite("d", "$second % 10"));
    ASSERT_TRUE(renderer) << renderer.error();
    auto prepared = (*renderer)->prepare(gpu->context(images));
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ((*renderer)->frame_count(), 10u);
    for (uint32_t second = 0; second < 10; ++second) {
        auto const image = gpu->draw(**renderer, images, { .second = second });
        ASSERT_EQ((*renderer)->frame_index(), second);
        // Reference image: the fixture passed through svg::test::alone with this frame's id,
        // rasterised at 100×100.
        auto const alone = vantrelle_core::svg::rasterize_svg(
            vantrelle_core::svg::test::alone(svg, parts, ids[second + 1]), 100, 100);
        ASSERT_TRUE(alone) << alone.error();
        // More than 500 covered pixels shows the frame drew something; zero differing pixels shows
        // it is exactly the reference.
        EXPECT_GT(covered(image, 0, 0, 100, 100), 500) << "frame " << second;
        EXPECT_EQ(differing(image, *alone), 0) << "frame " << second;
    }
}

TEST(SpriteRenderer, RefusesAnotherTransform)
{
    // Only a Sprite transform is accepted; the error shows the transform it got in its debug form.
    auto renderer = SpriteRenderer::create(text("hours", "1"));
    ASSERT_FALSE(renderer);
    EXPECT_EQ(renderer.error(),
        "SpriteRenderer requires Sprite transform, got Text { value_expr: ValueExpression(\"1\") }");
}

TEST(CountSpriteFrames, CountsUpToTheFirstGapFromOneToTen)
{
    // single has only _0; gap has _0, _1 and _3; late starts at _1; shape_0 is a rect, not a
    // group; dozen has _0 to _11.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">
  <g id="single_0"/> <g id="gap_0"/> <g id="gap_1"/> <g id="gap_3"/> <g id="late_1"/> <rect id="shape_0"/>)";
    for (int i = 0; i < 12; ++i)
        svg += fmt::format(R"(<g id="dozen_{}"/>)", i);
    svg += "</svg>";
    auto const tree = vantrelle_core::svg::parse_svg_tree(svg);
    ASSERT_TRUE(tree) << tree.error();
    struct Case {
        char const* id;
        uint32_t count;
    };
    // The count is never below 1 or above 10 and stops at the first missing index: gap gives 2
    // because gap_2 is missing, and dozen is cut off at 10.
    Case const cases[] = {
        { "none", 1 },
        { "single", 1 },
        { "dozen", 10 },
        { "gap", 2 },
        { "late", 1 },
        { "shape", 1 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(count_sprite_frames(*tree, c.id), c.count) << c.id;
}

}
}

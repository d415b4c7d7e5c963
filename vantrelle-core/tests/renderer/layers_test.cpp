// The frame's list on its own: what a layer's drawn state says (where its pixels may land,
// and what decides them), which rectangles it touches, a window rectangle in the layout's
// pixels, and images made before their compositor is known.
#include "vantrelle-core/src/renderer/frame/deferred.hpp"
#include "vantrelle-core/src/renderer/frame/layers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vantrelle_core::renderer::frame {
namespace {

namespace pg = platform::gpu;

// An image of that size whose ink is the rectangles given.
class InkImage final : public LayerImage {
public:
    InkImage(uint32_t width, uint32_t height, std::vector<pg::PixelRect> ink)
        : LayerImage(width, height, std::move(ink))
    {
    }
};

// other_ink matches all_ink in size and ink. So a key that changes when one replaces the other
// tells images apart as objects, not by their content.
InkImage const all_ink(8, 8, { { 0, 0, 8, 8 } });
InkImage const other_ink(8, 8, { { 0, 0, 8, 8 } });
InkImage const corner_ink(8, 8, { { 0, 0, 2, 2 } });

// An 8 × 8 box fully inked at (x, y), clipped to 0–100 on both axes.
Layer square(float x, float y)
{
    return { .image = &all_ink, .box = { x, y, 8, 8 }, .clip = { 0, 0, 100, 100 } };
}

// Left, top, right and bottom of a quad's four corners, seeded from the first corner.
std::array<float, 4> bounds(svg::WindowQuad const& quad)
{
    std::array<float, 4> b { quad[0].x, quad[0].y, quad[0].x, quad[0].y };
    for (auto const& p : quad)
        b = { std::min(b[0], p.x), std::min(b[1], p.y), std::max(b[2], p.x), std::max(b[3], p.y) };
    return b;
}

TEST(DrawnState, EachInkRectangleIsAQuadAPixelWiderAllRoundForTheFilter)
{
    struct Case {
        char const* what;
        Layer layer;
        // Left, top, right, bottom of each quad.
        std::vector<std::array<float, 4>> quads;
    };
    Layer scaled = square(10, 20);
    scaled.image = &corner_ink;
    scaled.box = { 10, 20, 16, 32 };
    Layer turned = square(10, 10);
    turned.turn = { .a = 0, .b = -1, .c = 1, .d = 0 };
    turned.pivot = { 10, 10 };
    Layer fading = square(10, 10);
    fading.next = &corner_ink;
    fading.next_box = { 30, 10, 8, 8 };
    // Each ink rect gains one pixel on every side, so square(10, 20), spanning 10–18 by 20–28,
    // gives 9, 19, 19, 29. The 2 × 2 corner ink of an 8 × 8 image becomes 4 × 8 in a 16 × 32 box.
    // Turned about (10, 10), the box moves to x 2–10, y 10–18. The next image's corner ink at (30,
    // 10) spans 30–32 before widening. A layer with no image yields no quads.
    Case const cases[] = {
        { "one image's ink", square(10, 20), { { 9, 19, 19, 29 } } },
        { "ink scaled with its box", scaled, { { 9, 19, 15, 29 } } },
        // A quarter turn clockwise about the box's corner: right of the pivot goes below it.
        { "turned about its pivot", turned, { { 1, 9, 11, 19 } } },
        { "a glyph and the next", fading, { { 9, 9, 19, 19 }, { 29, 9, 33, 13 } } },
        { "no image", Layer { .box = { 0, 0, 8, 8 } }, {} },
    };
    for (auto const& c : cases) {
        auto const state = drawn_state(std::span { &c.layer, 1 });
        ASSERT_EQ(state.quads.size(), c.quads.size()) << c.what;
        for (std::size_t i = 0; i < c.quads.size(); ++i)
            EXPECT_EQ(bounds(state.quads[i]), c.quads[i]) << c.what << ", quad " << i;
        EXPECT_FALSE(state.everywhere) << c.what;
    }
}

TEST(DrawnState, EveryFieldThatDecidesThePixelsChangesTheKey)
{
    Layer const base {
        .image = &all_ink,
        .box = { 10, 20, 8, 8 },
        .pivot = { 14, 24 },
        .clip = { 0, 0, 100, 100 },
        .next = &corner_ink,
        .next_box = { 30, 20, 8, 8 },
        .progress = 0.25f,
    };
    struct Change {
        char const* what;
        std::function<void(Layer&)> change;
    };
    Change const changes[] = {
        { "another image", [](Layer& l) { l.image = &other_ink; } },
        { "another next image", [](Layer& l) { l.next = &other_ink; } },
        { "no next image", [](Layer& l) { l.next = nullptr; } },
        { "the box", [](Layer& l) { l.box[2] = 9; } },
        { "the turn", [](Layer& l) { l.turn.b = 0.5f; } },
        { "the pivot", [](Layer& l) { l.pivot[1] = 25; } },
        { "the clip", [](Layer& l) { l.clip[2] = 99; } },
        { "texel for texel", [](Layer& l) { l.exact = true; } },
        { "the next box", [](Layer& l) { l.next_box[0] = 31; } },
        { "the progress", [](Layer& l) { l.progress = 0.5f; } },
    };
    auto const key = drawn_state(std::span { &base, 1 }).key;
    Layer const same = base;
    // A copy at another address gives the same key, so the key comes from the layer's values, not
    // from where the layer lives.
    EXPECT_EQ(drawn_state(std::span { &same, 1 }).key, key);
    for (auto const& c : changes) {
        Layer changed = base;
        c.change(changed);
        EXPECT_NE(drawn_state(std::span { &changed, 1 }).key, key) << c.what;
    }
    // The order of the layers is part of what they draw.
    Layer const layers[] = { square(0, 0), square(4, 0) };
    Layer const swapped[] = { square(4, 0), square(0, 0) };
    EXPECT_NE(drawn_state(layers).key, drawn_state(swapped).key);
}

TEST(LayerTouches, ARectangleTheBoxOrItsFilteredEdgeReaches)
{
    struct Case {
        char const* what;
        Layer layer;
        pg::PixelRect rect;
        bool touches;
    };
    Layer turned = square(10, 10);
    turned.turn = { .a = 0, .b = -1, .c = 1, .d = 0 };
    turned.pivot = { 10, 10 };
    Layer fading = square(10, 10);
    fading.next = &corner_ink;
    auto sized = [](float width, float height) {
        Layer layer = square(10, 10);
        layer.box[2] = width;
        layer.box[3] = height;
        return layer;
    };
    // The box ends at 18 and its filtered edge at 19, where the third rect starts, so that rect
    // counts; a rect at 30 does not. A rect ending at y 4 stays above the widened top at 9. The
    // turned box covers x 2–10, y 10–18, which holds the rect at (4, 12) but not the one at (14,
    // 14). A layer with a next image touches even a rect far from its box. Boxes with zero,
    // negative or NaN sides touch nothing.
    Case const cases[] = {
        { "inside", square(10, 10), { 12, 12, 2, 2 }, true },
        { "over its edge", square(10, 10), { 16, 16, 8, 8 }, true },
        { "a pixel past its right edge", square(10, 10), { 19, 10, 4, 4 }, true },
        { "far past its right edge", square(10, 10), { 30, 10, 4, 4 }, false },
        { "above it", square(10, 10), { 10, 0, 8, 4 }, false },
        { "where it turned to", turned, { 4, 12, 4, 4 }, true },
        { "where it was before the turn", turned, { 14, 14, 4, 4 }, false },
        { "a fade, anywhere", fading, { 80, 80, 4, 4 }, true },
        { "no image", Layer { .box = { 10, 10, 8, 8 } }, { 10, 10, 8, 8 }, false },
        { "no width", sized(0, 8), { 0, 0, 40, 40 }, false },
        { "no height", sized(8, 0), { 0, 0, 40, 40 }, false },
        { "a negative width", sized(-8, 8), { 0, 0, 40, 40 }, false },
        { "a negative height", sized(8, -8), { 0, 0, 40, 40 }, false },
        { "a width that is not a number", sized(NAN, 8), { 0, 0, 40, 40 }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(layer_touches(c.layer, c.rect), c.touches) << c.what;
}

TEST(LayoutRect, AWindowRectangleInTheLayoutsPixelsRoundedOut)
{
    struct Case {
        char const* what;
        uint32_t layout_width, layout_height;
        pg::PixelRect rect;
        pg::PixelRect expected;
    };
    Case const cases[] = {
        { "the same size", 100, 50, { 3, 4, 5, 6 }, { 3, 4, 5, 6 } },
        { "twice the size", 200, 100, { 3, 4, 5, 6 }, { 6, 8, 10, 12 } },
        { "half the size", 50, 25, { 3, 3, 5, 6 }, { 1, 1, 3, 4 } },
        { "across only", 150, 50, { 1, 4, 1, 6 }, { 1, 4, 2, 6 } },
    };
    for (auto const& c : cases) {
        Frame const frame { .layout_width = c.layout_width, .layout_height = c.layout_height };
        // The window is 100 × 50, and each side scales by layout over window and rounds outward.
        // At half size, (3, 3, 5, 6) spans 1.5–4 by 1.5–4.5, giving left 1, top 1, right 4 and
        // bottom 5, so width 3 and height 4. Across only, x scales by 1.5: 1.5–3 gives left 1 and
        // width 2.
        EXPECT_EQ(layout_rect(frame, c.rect, 100, 50), c.expected) << c.what;
    }
}

// ---- Images made before their compositor --------------------------------------------------

class MadeImage final : public LayerImage {
public:
    // Copies the bytes and label so a test can see exactly what reached the maker; it declares no
    // ink.
    MadeImage(PixelsView pixels, std::string_view label)
        : LayerImage(pixels.width, pixels.height, {})
        , bytes(pixels.data.begin(), pixels.data.end())
        , label(label)
    {
    }
    std::vector<std::byte> bytes;
    std::string label;
};

// Makes images of its own, counting them; refuses any labelled "refused".
class CountingMaker final : public ImageMaker {
public:
    // Counts every call, refused ones included, before checking the label.
    std::expected<SharedImage, std::string> make(PixelsView pixels, std::string_view label) const override
    {
        ++made;
        if (label == "refused")
            return std::unexpected(fmt::format("Image '{}' refused", label));
        return std::make_shared<MadeImage const>(pixels, label);
    }
    uint32_t max_side() const override { return 100; }
    // Mutable because make is const.
    mutable int made = 0;
};

std::vector<std::byte> bytes_of(uint32_t width, uint32_t height, uint8_t value)
{
    // Four bytes per pixel, each set to value; the size_t widens width before multiplying.
    return std::vector<std::byte>(std::size_t { width } * height * 4, std::byte { value });
}

// Null unless the image drawn in this one's place is a MadeImage, which holds only once the
// compositor's maker has made it.
MadeImage const* made_of(SharedImage const& image) { return dynamic_cast<MadeImage const*>(&image->drawn()); }

TEST(DeferredImageMaker, KeepsThePixelsUntilTheCompositorMakesThemThenPassesEveryImageOn)
{
    DeferredImageMaker deferred;
    auto const pixels = bytes_of(2, 3, 7);
    // Before resolve, the deferred maker answers by itself and keeps the bytes, knowing the size
    // and ink from them.
    auto early = deferred.make({ 2, 3, pixels }, "early");
    ASSERT_TRUE(early) << early.error();
    EXPECT_EQ((*early)->width(), 2u);
    EXPECT_EQ((*early)->height(), 3u);
    EXPECT_EQ(&(*early)->drawn(), early->get()) << "drawn as itself until made";
    EXPECT_EQ((*early)->ink().size(), 1u) << "its ink is found at once";

    auto maker = std::make_shared<CountingMaker>();
    // resolve hands the kept image to the maker with its bytes and label unchanged, and the early
    // image then draws as what the maker made.
    ASSERT_TRUE(deferred.resolve(maker));
    EXPECT_EQ(maker->made, 1);
    auto const* made = made_of(*early);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->bytes, pixels);
    EXPECT_EQ(made->label, "early");

    // After resolve, make goes straight to the maker, and the maker's own image is returned.
    auto late = deferred.make({ 2, 3, pixels }, "late");
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(maker->made, 2);
    ASSERT_NE(made_of(*late), nullptr);
    EXPECT_EQ(&(*late)->drawn(), late->get()) << "made by the compositor itself";
}

TEST(DeferredImageMaker, RefusesBytesThatDoNotMatchTheSizeAndFailsWithTheFirstImageNotMade)
{
    DeferredImageMaker deferred;
    auto const short_pixels = bytes_of(2, 2, 1);
    auto wrong = deferred.make({ 3, 2, short_pixels }, "wrong");
    ASSERT_FALSE(wrong);
    // 2 × 2 × 4 = 16 bytes, while 3 × 2 pixels need 24, so make refuses at once.
    EXPECT_EQ(wrong.error(), "Image 'wrong': 16 bytes for 3x2 pixels");

    auto const pixels = bytes_of(2, 2, 1);
    // No maker is known yet to refuse this label, so make succeeds and the error surfaces from
    // resolve.
    auto refused = deferred.make({ 2, 2, pixels }, "refused");
    ASSERT_TRUE(refused);
    auto resolved = deferred.resolve(std::make_shared<CountingMaker>());
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), "Image 'refused' refused");
}

}
}
